#pragma once
// The one writer of a file. Every write replaces the file atomically, and writes requested
// while one is running, or in the rest that follows it, collapse into a single write of the
// newest state.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tavvel {

class SafeFileWriter : public std::enable_shared_from_this<SafeFileWriter> {
public:
    // Builds the bytes to write. Called only for the newest request, when its write starts,
    // so superseded states are never serialised; it runs on a background thread with the
    // disk work, so it must use only values it owns (records captured by value).
    using Producer = std::function<QByteArray()>;
    // Reads the state to write and gives the producer that serialises it. Called on the
    // event loop when the write starts, so requests that pile up while a write runs hold
    // no copy of the state; only the one write that follows reads it.
    using Snapshot = std::function<Producer()>;

    // The writer of `path` in this process, created on first use. Callers that hold
    // the same path share it, so overlapping saves of one file are always ordered.
    static std::shared_ptr<SafeFileWriter> forFile(const QString &path);

    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;
    ~SafeFileWriter();

    QString path() const { return m_path; }

    // Replaces the file with the producer's bytes. While a write is running, a new request
    // waits; a further request before it starts takes its place, and both complete with
    // the outcome of the one write that carries the newer state. Throws FileSystemError.
    QCoro::Task<void> write(Producer produce);
    // The same with the state read when the write starts.
    QCoro::Task<void> writeLatest(Snapshot snapshot);

    // Counters for benchmarks and tests: requests made, and writes actually carried out.
    int requestCount() const { return m_requests; }
    int writeCount() const { return m_writes; }
    bool isIdle() const { return !m_running && !m_waiting; }

    // Who may read the file: everyone the folder lets in (as the umask says), or its owner alone
    // (secrets, which are never readable by others, not even while being written).
    enum class Access { ordinary, ownerOnly };
    // Atomic replace, synchronously: a temporary file in the same folder, flushed to disk,
    // renamed over `path`. Creates missing folders. Throws FileSystemError; on failure the
    // old file is untouched and no temporary file is left behind.
    static void replaceFile(const QString &path, const QByteArray &bytes, Access access = Access::ordinary);

    // How long a request that came during a write waits after it, given how long that write took.
    // At least a tenth of a second: a batch of small files changes the history hundreds of times
    // a second, and each write, however quick, copies and flushes the whole file.
    static constexpr std::chrono::milliseconds kShortestRest{100};
    static constexpr std::chrono::milliseconds kLongestRest{2000};
    static std::chrono::milliseconds restAfter(std::chrono::milliseconds writeTime);
    // The process is ending: from now on waiting writes start at once. With allIdle(), which
    // tells when every writer of the process has nothing left to write, an ending process
    // runs its event loop until what it changed is on disk.
    static void stopResting();
    static bool allIdle();

private:
    struct Batch;
    explicit SafeFileWriter(QString path);
    static QCoro::Task<void> drain(std::shared_ptr<SafeFileWriter> self);

    QString m_path;
    std::shared_ptr<Batch> m_waiting;
    bool m_running = false;
    int m_requests = 0;
    int m_writes = 0;
    // When the last write ended and how long it took: the rest after it holds also for a request
    // that comes after the writer went idle, while that rest has not passed.
    QElapsedTimer m_sinceLastWrite;
    std::chrono::milliseconds m_lastWriteTime{0};
};

}  // namespace tavvel
