// The files in the data directory, whatever a crash, another program or the user left in
// them: the history, settings and identity loaders fail only with our error kinds, and every
// record they accept reads back the same from the JSON it writes.

#include "fuzz_support.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace tavvel;

namespace {

// Made on the first call and kept for the whole process, so inputs share one directory and each
// file name holds whatever was last written to it. On Linux /dev/shm is memory-backed, which
// spares a disk write per input. The Qt application is created here too, before the first load,
// because runToEnd needs its event dispatcher.
const QString &dataDirectory() {
    static QTemporaryDir *directory = [] {
        fuzz::application();
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto *made = new QTemporaryDir(base + QStringLiteral("/tavvel-fuzz-storage-XXXXXX"));
        if (!made->isValid()) {
            fuzz::finding("cannot create the data directory");
        }
        return made;
    }();
    static const QString path = directory->path();
    return path;
}

// Truncating matters: without it a short input would keep the tail of a longer earlier one. The
// file is closed when `file` goes out of scope, so the loader that runs next sees all the bytes.
void writeFile(const QString &name, const QByteArray &bytes) {
    QFile file(dataDirectory() + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fuzz::finding("cannot write the input file");
    }
}

template <typename Record>
void requireRoundTrip(const QList<Record> &records) {
    // The accepted record is compared with its own second parse, not with the input, so a loader
    // may normalise what it reads as long as the result is stable. An empty list passes.
    for (const Record &record : records) {
        if (!(Record::fromJson(record.toJson()) == record)) {
            fuzz::finding("a record read from a file does not read back the same from its own JSON");
        }
    }
}

template <typename Record>
void check(QCoro::Task<QList<Record>> load) {
    // A load ends with either an error or a value. A null error passes the kind check, and a
    // failed load leaves the optional empty, so the round trip is skipped.
    auto outcome = fuzz::runToEnd(std::move(load));
    fuzz::requireOwnErrorKind(outcome.error);
    if (outcome.value) {
        requireRoundTrip(*outcome.value);
    }
}

}  // namespace

// Input: one byte choosing the file (modulo 5: messages, transfers, groups, settings,
// identity), then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // An input of the selector byte alone gives an empty file, which the loaders have to cope with
    // as well.
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString &directory = dataDirectory();
    static const char *const names[] = {"messages.json", "transfers.json", "groups.json", "settings.json",
                                        "identity_default.json"};
    // The byte is unsigned, so the result stays within 0 to 4: a first byte of 7 gives 2,
    // groups.json. The order of `names` must match the cases of the switch below.
    const int which = data[0] % 5;
    writeFile(QString::fromLatin1(names[which]), bytes);

    FileTransferHistoryStore history(directory);
    switch (which) {
    case 0: check(history.loadMessages()); break;
    case 1: check(history.loadTransfers()); break;
    case 2: check(history.loadGroups()); break;
    case 3: {
        FileAppSettingsStore store(directory);
        auto settings = fuzz::runToEnd(store.load());
        fuzz::requireOwnErrorKind(settings.error);
        if (settings.value && !(AppSettings::fromJson(settings.value->toJson()) == *settings.value)) {
            fuzz::finding("settings do not read back the same from their own JSON");
        }
        break;
    }
    default: {
        FileDeviceIdentityStore store(directory);
        auto identity = fuzz::runToEnd(store.loadOrCreate());
        fuzz::requireOwnErrorKind(identity.error);
        // The same check holds whether the store read the identity or created one.
        if (identity.value && !(DeviceIdentity::fromJson(identity.value->toJson()) == *identity.value)) {
            fuzz::finding("an identity does not read back the same from its own JSON");
        }
        break;
    }
    }
    return 0;
}
