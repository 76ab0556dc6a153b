// An upload whose file cannot be written to the end (a full disk, a size limit) fails with the
// system's reason, and keeps what was written.

#include "local_http_server_fixture.h"

#include <sys/resource.h>

#include <csignal>
#include <cstring>

namespace tavvel::test {
namespace {

// Limits the size of files this process writes, so a write that crosses the limit is cut
// short just as on a disk that fills up. Restored on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of killing us
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(LocalHttpServerTest, UploadCutShortByTheFileSystemFailsWithTheSystemsReason) {
    ASSERT_EQ(offerAccepted(QStringLiteral("big"), QStringLiteral("big.bin"), 256 * 1024).status, 200);
    RawResponse response;
    {
        FileSizeLimit limit(64 * 1024);
        response = call("PUT", "/transfer/upload/big", QByteArray(256 * 1024, 'b'));
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));  // "File too large"
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(QString::fromStdString(response.json().value("error", "")).contains(reason)) << response.body.toStdString();
    ASSERT_FALSE(publishedTransfers.empty());
    const FileTransferTask failed = publishedTransfers.back();
    EXPECT_EQ(failed.status, FileTransferStatus::failed);
    EXPECT_TRUE(failed.errorMessage.value_or(QString()).contains(reason)) << failed.errorMessage.value_or(QString()).toStdString();
    // What fitted stays in place.
    EXPECT_EQ(temp.read(QDir(receiveDirectory).filePath(QStringLiteral("big.bin"))), QByteArray(64 * 1024, 'b'));
}

}  // namespace
}  // namespace tavvel::test
