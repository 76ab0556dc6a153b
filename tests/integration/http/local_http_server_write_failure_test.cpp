// An upload whose file cannot be written to the end (a full disk, a size limit) fails with the
// system's reason, and gives the space back.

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
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of killing us
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit m_saved{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(LocalHttpServerTest, UploadCutShortByTheFileSystemFailsWithTheSystemsReasonAndLeavesNoFile) {
    struct Case {
        const char *what;
        rlim_t fits;
    };
    const Case cases[] = {{"nothing fits", 0}, {"a quarter fits", 64 * 1024}};
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("big-%1").arg(n++);
        ASSERT_EQ(offerAccepted(id, QStringLiteral("big.bin"), 256 * 1024).status, 200) << c.what;
        RawResponse response;
        {
            FileSizeLimit limit(c.fits);
            response = upload(id.toUtf8(), QByteArray(256 * 1024, 'b'));
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));  // "File too large"
        EXPECT_EQ(response.status, 500) << c.what;
        EXPECT_TRUE(QString::fromStdString(response.json().value("error", "")).contains(reason))
            << c.what << ": " << response.body.toStdString();
        const FileTransferTask failed = transfersOf(id).back();
        EXPECT_EQ(failed.status, FileTransferStatus::failed) << c.what;
        EXPECT_TRUE(failed.errorMessage.value_or(QString()).contains(reason))
            << c.what << ": " << failed.errorMessage.value_or(QString()).toStdString();
        // Neither a partial file nor an empty one under the final name: the disk gets its space back.
        EXPECT_EQ(allFiles(), QStringList()) << c.what;
    }
}

}  // namespace
}  // namespace tavvel::test
