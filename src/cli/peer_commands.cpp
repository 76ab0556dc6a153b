// The short-lived commands: each starts a peer (or just a client), does one thing and ends.

#include "application/bounded_concurrency.h"
#include "cli/cli.h"
#include "cli/cli_command.h"
#include "cli/cli_peer.h"
#include "cli/controller_watcher.h"
#include "cli/event_text.h"
#include "cli/qr_text.h"
#include "domain/connection_payload.h"
#include "domain/errors.h"
#include "domain/key_fingerprint.h"
#include "domain/random_hex.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_support_directory.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tavvel::cli {

namespace {

// Starts a peer for a command; the caller settles it before ending.
// co_await takes names only: see "Coroutines and g++ 12" in README.md.
QCoro::Task<std::unique_ptr<CliPeer>> startPeer(const Invocation &invocation, bool listenOnly = false) {
    CliPeer::Options options;
    options.discovery = invocation.discovery;
    options.name = invocation.name;
    // Only `discover` passes true; the other commands start their peer with the default.
    options.listenOnly = listenOnly;
    options.tls = invocation.tls;
    options.encryptedOnly = invocation.encryptedOnly;
    // Goes out as an error line, so the notice does not mix with the results a script reads from
    // the command's output.
    options.waitingForFolder = [&console = invocation.console] {
        console.error(QStringLiteral("Waiting for another tavvel-cli command using this data folder to end."));
    };
    auto creating = CliPeer::create(std::move(options));
    auto peer = co_await std::move(creating);
    // The peer is handed over only after its start has finished, so callers can use its
    // controller, or check its discovery state, straight away.
    auto starting = peer->start();
    co_await std::move(starting);
    co_return peer;
}

// A missing or blank option gives an empty string, which `send` and `message` refuse as a usage
// error.
QString requiredTo(const Invocation &invocation) { return invocation.parser.value(QStringLiteral("to")).trimmed(); }

// An address no peer can be reached at fails the command before anything is created.
std::optional<QString> addressProblem(const QString &address) {
    // Checks only that the text can be decoded; nobody is contacted. An address that is well
    // formed but dead passes here and fails later, when the peer connects.
    if (!ConnectionPayload::decodeOffer(address)) {
        return FormatError(QStringLiteral("Use an IP:port address or Tavvel connection code.")).text();
    }
    return std::nullopt;
}

// `event` names the JSON form and `heading` opens the text form, so each call uses one of them. No
// key state is passed on, which leaves the trust fields out of the JSON.
void printDevice(Console &console, const char *event, const RemoteDevice &device, const QString &heading) {
    if (console.json()) {
        Json json = eventJson(event);
        json["device"] = deviceJson(device);
        console.jsonLine(json);
    } else {
        console.line(heading + deviceText(device));
    }
}

// What a `serve` running with a data folder left there, once that peer answered as itself.
struct RunningServe {
    // Both texts are passed on as the state file gives them. The device id and port read beside
    // them serve only to check that the peer is alive and are not kept.
    QString connectionCode;
    QString endpoint;
};

// A missing or malformed file, a peer that does not answer and a peer with another id all give the
// same result: nothing. Callers therefore cannot tell a stale state file from none. The directory
// is taken by value, so the coroutine owns it across its waits.
QCoro::Task<std::optional<RunningServe>> runningServe(QString directory) {
    QFile file(serveStateFile(directory));
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    RunningServe serve;
    QString deviceId;
    qint64 port = 0;
    // A file that is not a JSON object, or lacks one of the four fields, counts as no serve
    // instead of failing the command.
    try {
        const Json state = parseJsonObject(file.readAll());
        serve.connectionCode = requiredString(state, "connectionCode");
        serve.endpoint = requiredString(state, "endpoint");
        deviceId = requiredString(state, "deviceId");
        port = requiredInteger(state, "port");
    } catch (const TavvelError &) {
        co_return std::nullopt;
    }
    // The file outlives a peer that was killed; believe it only if that peer answers.
    try {
        const TransferClient client;
        auto lookingUp = client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(port));
        const RemoteDevice device = co_await std::move(lookingUp);
        // After a serve was killed, another peer may have taken its port. If the file names device
        // A on port 41234 and B answers there, the ids differ and the file is not believed.
        if (device.id != deviceId) {
            co_return std::nullopt;
        }
    } catch (const TavvelError &) {
        co_return std::nullopt;
    }
    co_return serve;
}

// Nothing returned means "send as an ordinary file", not "unknown". An unknown word throws, and
// readSendRequest turns that into a usage error.
std::optional<MessageKind> sendKind(const QString &text) {
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("file"))
        return std::nullopt;
    if (name == QLatin1String("image"))
        return MessageKind::image;
    if (name == QLatin1String("audio"))
        return MessageKind::audio;
    if (name == QLatin1String("video"))
        return MessageKind::video;
    throw CliFailure(QStringLiteral("--as takes file, image, audio or video"));
}

// What a `send` asks for: where to, which files (absolute, since the history keeps the path,
// which an image's message shows, for later use from wherever that is), and as what.
struct SendRequest {
    QString to;
    // Runs in step with `placements`: entry i of one belongs to entry i of the other, and
    // sendBatchFile reads both with the same index. Whatever adds to one list must add to the
    // other.
    QStringList files;
    // One per file: where a file found in a named folder goes inside the receiver's copy of it.
    std::vector<std::optional<FolderPlacement>> placements;
    // Empty for ordinary files.
    std::optional<MessageKind> kind;
    // Reaches the receiver with images only; sendOneFile passes it on for no other kind.
    QString note;
};

// Adds the files of `folder` and its sub-folders (hidden ones too, links to folders not followed),
// in the order of their paths, each placed under the folder's name; false when it holds none.
bool addFolder(SendRequest &request, const QString &folder) {
    const QDir root(folder);
    // The root directory has no name of its own, so its files are placed under "folder".
    const QString name = root.dirName().isEmpty() ? QStringLiteral("folder") : root.dirName();
    // One id is shared by the files of this call. A second folder in the same `send`, even one
    // with the same name, gets an id of its own.
    const QString batchId = randomHex(12);
    QStringList found;
    QDirIterator files(root.absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        found << files.next();
    }
    // QDirIterator promises no order, so without the sort the same folder could be sent in a
    // different order on each run.
    std::sort(found.begin(), found.end());
    for (const QString &file : std::as_const(found)) {
        request.files << file;
        // For the folder /data/photos, the file /data/photos/trip/a.jpg is placed at
        // "photos/trip/a.jpg", so the sub-folders survive on the other side.
        request.placements.push_back(FolderPlacement{name + QLatin1Char('/') + root.relativeFilePath(file), batchId});
    }
    return !found.isEmpty();
}

// Reads and checks the request before any peer starts; an exit code when it cannot run. Every
// file is checked before anything is sent, so a typo does not leave half a batch.
std::optional<int> readSendRequest(Invocation &invocation, SendRequest &request) {
    request.to = requiredTo(invocation);
    if (request.to.isEmpty()) {
        return invocation.usageError(QStringLiteral("--to ADDRESS is required"));
    }
    try {
        request.kind = sendKind(invocation.parser.value(QStringLiteral("as")));
    } catch (const CliFailure &error) {
        return invocation.usageError(error.text());
    }
    for (const QString &argument : invocation.parser.positionalArguments()) {
        const QFileInfo info(argument);
        // A path that does not exist is not a directory either, so it is listed here as a file and
        // refused by the check at the end with "no such file".
        if (!info.isDir()) {
            request.files << info.absoluteFilePath();
            // A file named directly has no placement. The empty entry is still needed, to keep the
            // two lists in step.
            request.placements.emplace_back();
        } else if (request.kind) {
            // Of the ways to send, only the ordinary file takes a placement, so a folder sent as
            // images would lose its structure.
            return invocation.usageError(QStringLiteral("--as sends files, not folders: %1").arg(argument));
        } else if (!addFolder(request, info.absoluteFilePath())) {
            return invocation.failure(QStringLiteral("%1: the folder holds no files").arg(argument));
        }
    }
    if (request.files.isEmpty()) {
        return invocation.usageError(QStringLiteral("name at least one FILE to send"));
    }
    if (const auto problem = addressProblem(request.to)) {
        return invocation.failure(*problem);
    }
    request.note = invocation.parser.value(QStringLiteral("note"));
    // Covers the files found inside folders as well as those named directly. One unreadable file
    // deep in a folder refuses the whole request.
    for (const QString &file : request.files) {
        const QFileInfo info(file);
        if (!info.exists()) {
            return invocation.failure(QStringLiteral("%1: no such file").arg(file));
        }
        if (!info.isFile() || !info.isReadable()) {
            return invocation.failure(QStringLiteral("%1: not a readable file").arg(file));
        }
    }
    return std::nullopt;
}

// Files of one `send` in flight at a time: consecutive offers and uploads overlap their round
// trips, and the receiver's limits (eight open offers per sender, eight uploads per address)
// keep room for another sender on the same address.
constexpr int kSendsInFlight = 6;

// Follows the files of one `send`: which transfer carries which file, a "transferFinished"
// event or a line for each, and on a terminal the progress of the one file or of the batch.
class BatchProgress {
public:
    // The watcher gets an interval of 100 ms for a terminal, where a line is redrawn in place, and
    // of a second elsewhere, where reports pile up as output. The outcomes are sized at once, so
    // that each file's slot exists before its transfer does.
    BatchProgress(TransferAppController &controller, Console &console, const QStringList &files)
        : m_console(console),
          m_watcher(controller,
                    console.stdoutIsTerminal() ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000)),
          m_files(files),
          m_outcomes(files.size()) {
        // Sizes are read once and used both for the total and for the files done, so the two sums
        // agree at the end even if a file grows or shrinks during the batch.
        for (const QString &file : files) {
            m_sizes.push_back(QFileInfo(file).size());
            m_totalBytes += m_sizes.back();
        }
        m_clock.start();
        QObject::connect(&m_watcher, &ControllerWatcher::transferStarted,
                         [this](const FileTransferTask &task) { _started(task); });
        QObject::connect(&m_watcher, &ControllerWatcher::transferProgress,
                         [this](const FileTransferTask &task, const TransferPace &pace) { _progressed(task, pace); });
        QObject::connect(&m_watcher, &ControllerWatcher::transferFinished,
                         [this](const FileTransferTask &task, const TransferPace &pace) {
                             // The pace comes only with this signal and is kept for finish(). Ids
                             // that are not in the index belong to other transfers, such as one
                             // this peer receives meanwhile.
                             if (const auto index = m_indexOf.constFind(task.id); index != m_indexOf.cend()) {
                                 m_outcomes[*index].pace = pace;
                             }
                         });
        // Comes after the connections, so that no report is missed.
        m_watcher.begin();
    }
    // The connections above hold `this`, so a copy's watcher would have no handlers of its own,
    // and the handlers would still write to the first object.
    BatchProgress(const BatchProgress &) = delete;
    BatchProgress &operator=(const BatchProgress &) = delete;

    // The send transfer that starts next carries file `index`. The controller records a
    // transfer before its first wait, so the one that starts during this call is the file's.
    void expect(int index) { m_expected = index; }
    // Withdraws a claim no transfer has taken. If it stayed, the next send to start could be
    // booked to the wrong file.
    void expectNothing() { m_expected.reset(); }

    // Reports how file `index` ended (`problem` when it failed before a transfer existed);
    // false when it did not arrive.
    bool finish(Invocation &invocation, const TransferAppController &controller, int index,
                const std::optional<QString> &problem) {
        const QString &file = m_files[index];
        Outcome &outcome = m_outcomes[index];
        std::optional<FileTransferTask> record;
        // Without a task id no transfer ever began for this file, and `problem` is what explains
        // it. With one, the record is looked up now, so that its status is the final one.
        if (outcome.taskId) {
            const QList<FileTransferTask> transfers = controller.transfers();
            for (const FileTransferTask &task : transfers) {
                if (task.id == *outcome.taskId) {
                    record = task;
                    break;
                }
            }
        }
        // A file counts as done however it ended, so the line can reach its full count. Its
        // in-flight bytes go as its full size comes in, or they would count twice: a 10 MB file
        // last seen at 4 MB changes the sum by 6 MB.
        if (isBatch()) {
            m_doneBytes += m_sizes[std::size_t(index)];
            ++m_done;
            m_inFlightBytes.remove(index);
        }
        m_console.finishProgress();
        if (!record) {
            invocation.failure(
                QStringLiteral("%1: %2").arg(file, problem.value_or(QStringLiteral("the transfer left no record"))));
            return false;
        }
        // Comes before the status check, so a rejected or failed transfer also gets its
        // "transferFinished" event, followed by the failure report.
        if (m_console.json()) {
            Json event = eventJson("transferFinished");
            event["transfer"] = record->toJson();
            event["bytesPerSecond"] = qint64(outcome.pace.bytesPerSecond);
            event["elapsedMs"] = outcome.pace.elapsedMs;
            m_console.jsonLine(event);
        }
        // Anything but completed is a failure, a rejection included. When the record carries no
        // error message, the name of its status is given instead.
        if (record->status != FileTransferStatus::completed) {
            invocation.failure(QStringLiteral("%1: %2").arg(
                file,
                record->errorMessage.value_or(QStringLiteral("the transfer ended as %1").arg(toText(record->status)))));
            // Drawn at once, as finishProgress ended the line before the failure was printed and
            // the batch should not be left without one.
            _drawBatch(true);
            return false;
        }
        // A batch on a terminal shows its one progress line instead of a line per file.
        if (!m_console.json() && (!isBatch() || !m_console.stdoutIsTerminal())) {
            m_console.line(finishedText(*record, outcome.pace));
        }
        // The last file bypasses the 100 ms limit. Otherwise the line could stop at 2/3 files when
        // the third ended shortly after the second.
        _drawBatch(m_done == m_files.size());
        return true;
    }

    // "Sent 1000 files (4.1 MB) to Alice in 0.4 s at 10.2 MB/s" after a batch on a terminal.
    void printBatchSummary(const QString &deviceName, qsizetype sent) {
        // JSON output gets its totals from printSendSummary, and a single file has already been
        // reported by finish().
        if (m_console.json() || !isBatch()) {
            return;
        }
        m_console.finishProgress();
        // At least 1 ms is assumed, which keeps the division below from being by zero.
        const double seconds = double(std::max<qint64>(m_clock.elapsed(), 1)) / 1000.0;
        m_console.line(QStringLiteral("Sent %1 of %2 files (%3) to %4 in %5 s at %6")
                           .arg(sent)
                           .arg(m_files.size())
                           .arg(formatBytes(m_doneBytes), deviceName)
                           .arg(seconds, 0, 'f', 1)
                           .arg(formatRate(double(m_doneBytes) / seconds)));
    }

private:
    // Has no task id until the file's transfer starts, and a default pace until that transfer is
    // reported as finished.
    struct Outcome {
        std::optional<QString> taskId;
        TransferPace pace;
    };

    bool isBatch() const { return m_files.size() > 1; }

    void _started(const FileTransferTask &task) {
        // Incoming transfers, and sends nobody announced with expect(), are not part of the batch.
        if (!m_expected || task.direction != FileTransferDirection::send) {
            return;
        }
        // The link is kept both ways: finish() goes from file to transfer, the watcher's signals
        // from transfer to file. The claim is then cleared, so that one expect() covers one
        // transfer.
        m_outcomes[*m_expected].taskId = task.id;
        m_indexOf.insert(task.id, *m_expected);
        m_expected.reset();
        // A single file can sit here until the receiver decides, so the user is told what is being
        // waited for. A batch shows its own line.
        if (!m_console.json() && !isBatch()) {
            m_console.progress(
                QStringLiteral("Waiting for %1 to accept %2").arg(task.deviceName, transferSubject(task)));
        }
    }

    void _progressed(const FileTransferTask &task, const TransferPace &pace) {
        const auto index = m_indexOf.constFind(task.id);
        if (index == m_indexOf.cend()) {
            return;
        }
        if (!isBatch()) {
            printTransferProgress(m_console, task, pace);
            return;
        }
        // In JSON mode each file of a batch reports its own progress, since _drawBatch prints
        // nothing there.
        if (m_console.json()) {
            printTransferProgress(m_console, task, pace);
        }
        // The count is cumulative, so the new value replaces the old: reports of 2 MB and then 5
        // MB leave 5 MB, not 7.
        m_inFlightBytes.insert(*index, task.transferredBytes);
        _drawBatch(false);
    }

    // One line for the whole batch, redrawn at most ten times a second.
    void _drawBatch(bool now) {
        if (m_console.json() || !isBatch() || !m_console.stdoutIsTerminal()) {
            return;
        }
        // The timer is invalid until the first draw, which therefore always goes through. Several
        // files in flight share this one limit.
        if (!now && m_lastDraw.isValid() && m_lastDraw.elapsed() < 100) {
            return;
        }
        m_lastDraw.start();
        // Finished files count in full and running ones by what they have moved: 10 MB done plus 2
        // MB and 3 MB in flight shows 15 MB.
        qint64 bytes = m_doneBytes;
        for (const qint64 inFlight : std::as_const(m_inFlightBytes)) {
            bytes += inFlight;
        }
        const double seconds = double(std::max<qint64>(m_clock.elapsed(), 1)) / 1000.0;
        const double rate = double(bytes) / seconds;
        // When the files are all empty there are no bytes to measure by, so the bar goes by the
        // file count instead: two of four gives a half.
        QString text = QStringLiteral("Sending %1/%2 files: %3 (%4 of %5)")
                           .arg(m_done)
                           .arg(m_files.size())
                           .arg(progressBar(m_totalBytes > 0 ? double(bytes) / double(m_totalBytes)
                                                             : double(m_done) / double(m_files.size())),
                                formatBytes(bytes), formatBytes(m_totalBytes));
        // A rate taken over the first moments would jump about, so it waits half a second. The
        // test for bytes also keeps the rate above zero for the division. With 25 of 100 MB after
        // 5 s, the line shows 5 MB/s and 15 s left; fractions round up.
        if (bytes > 0 && seconds >= 0.5) {
            text += QStringLiteral(" at %1, %2 s left")
                        .arg(formatRate(rate))
                        .arg(qint64(std::ceil(double(m_totalBytes - bytes) / rate)));
        }
        m_console.progress(text);
    }

    Console &m_console;
    ControllerWatcher m_watcher;
    QStringList m_files;
    // Indexed like m_files, as m_sizes is too.
    std::vector<Outcome> m_outcomes;
    std::vector<qint64> m_sizes;  // as they were when the batch began
    QHash<QString, int> m_indexOf;
    // By file index; finish() removes the entry.
    QHash<int, qint64> m_inFlightBytes;
    // Set only from expect() until the transfer starts or the claim is withdrawn.
    std::optional<int> m_expected;
    qint64 m_totalBytes = 0;
    qint64 m_doneBytes = 0;
    // Files that ended, whether they arrived or not.
    qsizetype m_done = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_lastDraw;
};

// Sends one file as the request asks; its outcome is in the controller's transfer record.
QCoro::Task<void> sendOneFile(TransferAppController &controller, RemoteDevice device, QString file,
                              std::optional<MessageKind> kind, QString note, std::optional<FolderPlacement> placement) {
    // The parameters are values, so the coroutine owns them while it waits. The placement goes out
    // only in this branch; readSendRequest already refuses folders for the other kinds.
    if (!kind) {
        auto sending = controller.sendFile(device, file, std::nullopt, placement);
        co_await std::move(sending);
    } else if (*kind == MessageKind::image) {
        auto sending = controller.sendImage(device, file, note);
        co_await std::move(sending);
    } else if (*kind == MessageKind::audio) {
        auto sending = controller.sendAudio(device, file);
        co_await std::move(sending);
    } else {
        // What remains is video, as sendKind returns no other kind.
        auto sending = controller.sendVideo(device, file);
        co_await std::move(sending);
    }
}

// What the concurrent sends share. The references point into runSend, which waits for the sends to
// end before any of these objects goes away. They run on one event loop, so the plain counter
// needs no lock.
struct BatchSend {
    Invocation &invocation;
    TransferAppController &controller;
    const RemoteDevice &device;
    const SendRequest &request;
    BatchProgress &progress;
    int failures = 0;
};

// Sends file `index` of the batch and reports it. A file that cannot be read fails alone;
// anything else (the device's key changed, the peer is stopping) ends the batch.
QCoro::Task<void> sendBatchFile(BatchSend *batch, int index) {
    std::optional<QString> problem;
    batch->progress.expect(index);
    try {
        auto sending = sendOneFile(batch->controller, batch->device, batch->request.files[index], batch->request.kind,
                                   batch->request.note, batch->request.placements[std::size_t(index)]);
        // A QCoro task runs as soon as it is called, up to its first wait, so the transfer has
        // already claimed this file by now. The claim must be withdrawn before the co_await: other
        // files start during that wait and set claims of their own.
        batch->progress.expectNothing();
        co_await std::move(sending);
    } catch (const FileSystemError &error) {
        batch->progress.expectNothing();
        // finish() uses this text only when the file has no transfer record; otherwise the
        // record's own error is shown.
        problem = error.text();
    }
    // Reported as each file ends, so the output follows the order of completion, not that of the
    // command line.
    if (!batch->progress.finish(batch->invocation, batch->controller, index, problem)) {
        ++batch->failures;
    }
}

void printSendSummary(Console &console, const CliPeer &peer, qsizetype sent, int failed) {
    if (!console.json()) {
        return;
    }
    Json summary = eventJson("summary");
    summary["sent"] = sent;
    summary["failed"] = failed;
    summary["transferHistoryWrites"] = peer.transferHistoryWrites();
    summary["transferHistorySaveRequests"] = peer.transferHistorySaveRequests();
    console.jsonLine(summary);
}

}  // namespace

QCoro::Task<int> runSend(Invocation &invocation) {
    Console &console = invocation.console;
    SendRequest request;
    if (const std::optional<int> refused = readSendRequest(invocation, request)) {
        co_return *refused;
    }

    auto starting = startPeer(invocation);
    auto peer = co_await std::move(starting);
    TransferAppController &controller = peer->controller();
    // The connection is made once, and its device record serves the whole batch.
    auto connecting = controller.connectManually(request.to);
    const RemoteDevice device = co_await std::move(connecting);
    if (!console.json()) {
        console.line(QStringLiteral("Sending to ") + deviceText(device));
    }

    // Must exist before the first send, since it learns which transfer carries which file from the
    // start signals alone.
    BatchProgress progress(controller, console, request.files);
    BatchSend batch{invocation, controller, device, request, progress};
    // The lambda borrows `batch` from this coroutine's frame, so the task must be awaited here and
    // not handed on.
    auto sendingAll = forEachBounded(int(request.files.size()), kSendsInFlight,
                                     [&batch](int index) { return sendBatchFile(&batch, index); });
    co_await std::move(sendingAll);
    progress.printBatchSummary(device.name, request.files.size() - batch.failures);
    // Comes before the JSON summary, so that the history counts there include what settling
    // writes.
    auto settling = peer->settle();
    co_await std::move(settling);
    printSendSummary(console, *peer, request.files.size() - batch.failures, batch.failures);
    // One failure is enough for the failing exit code, even when the other files arrived.
    co_return batch.failures == 0 ? kExitOk : kExitFailure;
}

QCoro::Task<int> runMessage(Invocation &invocation) {
    Console &console = invocation.console;
    const QString to = requiredTo(invocation);
    if (to.isEmpty()) {
        co_return invocation.usageError(QStringLiteral("--to ADDRESS is required"));
    }
    const QString kindName = invocation.parser.value(QStringLiteral("kind")).trimmed().toLower();
    MessageKind kind = MessageKind::text;
    // The word must match one of the three, so an empty --kind is refused instead of being taken
    // for text.
    if (kindName == QLatin1String("link")) {
        kind = MessageKind::link;
    } else if (kindName == QLatin1String("sticker")) {
        kind = MessageKind::sticker;
    } else if (kindName != QLatin1String("text")) {
        co_return invocation.usageError(QStringLiteral("--kind takes text, link or sticker"));
    }
    // Separate words are joined with single blanks, so unquoted `hello world` is sent as one
    // message. A lone "-" reads standard input instead, up to its end.
    QString text = invocation.parser.positionalArguments().join(QLatin1Char(' '));
    if (text == QLatin1String("-")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            co_return invocation.failure(QStringLiteral("cannot read standard input"));
        }
        text = QString::fromUtf8(input.readAll());
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
    }
    // As the chat composer does: surrounding blanks are not sent, and nothing empty is.
    text = text.trimmed();
    if (text.isEmpty()) {
        co_return invocation.usageError(QStringLiteral("give the TEXT to send"));
    }
    if (const auto problem = addressProblem(to)) {
        co_return invocation.failure(*problem);
    }

    auto starting = startPeer(invocation);
    auto peer = co_await std::move(starting);
    TransferAppController &controller = peer->controller();
    auto connecting = controller.connectManually(to);
    const RemoteDevice device = co_await std::move(connecting);
    auto sending = controller.sendMessage(text, device, kind);
    co_await std::move(sending);
    const QList<IncomingMessage> messages = controller.messages();
    if (console.json()) {
        Json event = eventJson("message");
        // Takes the first record as the message just sent, which relies on the controller listing
        // the newest first.
        event["message"] = messages.isEmpty() ? Json() : messages.first().toJson();
        console.jsonLine(event);
    } else {
        console.line(QStringLiteral("Delivered to ") + deviceText(device));
    }
    auto settling = peer->settle();
    co_await std::move(settling);
    co_return kExitOk;
}

QCoro::Task<int> runIdentity(Invocation &invocation) {
    Console &console = invocation.console;
    const QStringList arguments = invocation.parser.positionalArguments();
    if (arguments.size() != 1) {
        co_return invocation.usageError(QStringLiteral("give exactly one ADDRESS"));
    }
    const auto offer = ConnectionPayload::decodeOffer(arguments.first());
    if (!offer) {
        co_return invocation.failure(
            FormatError(QStringLiteral("Use an IP:port address or Tavvel connection code.")).text());
    }
    // A code can be valid and still hold no address to ask directly, and this look-up has no other
    // way to reach a peer.
    if (!offer->endpoint) {
        co_return invocation.failure(QStringLiteral("the connection code holds no direct address; use `connect`"));
    }
    // Only a look-up: no local peer is started and nothing is stored. A code that announces TLS
    // names the key the peer must prove.
    TransferClient client;
    client.setUpgradesToTls(invocation.tls);
    client.setEncryptedOnly(invocation.encryptedOnly);
    // A key is demanded only when the code announces TLS. A code with a key but no TLS passes
    // none, as plain HTTP could not prove it.
    auto lookingUp = client.fetchIdentity(*offer->endpoint, offer->tls ? offer->publicKey : std::nullopt);
    const RemoteDevice device = co_await std::move(lookingUp);
    if (console.json()) {
        Json event = eventJson("identity");
        event["device"] = deviceJson(device);
        event["encrypted"] = device.encrypted();
        event["verified"] = device.verified;
        event["fingerprint"] = jsonString(keyFingerprint(device.publicKey));
        console.jsonLine(event);
    } else {
        console.line(QStringLiteral("Name:        %1 %2").arg(device.avatarEmoji, device.name));
        console.line(QStringLiteral("Id:          ") + device.id);
        console.line(QStringLiteral("Platform:    ") + device.platform);
        console.line(QStringLiteral("Address:     %1:%2").arg(device.host).arg(device.port));
        console.line(QStringLiteral("Public key:  ") + device.publicKey);
        console.line(QStringLiteral("Fingerprint: ") + keyFingerprint(device.publicKey));
        console.line(QStringLiteral("Encrypted:   ") +
                     (device.verified ? QStringLiteral("yes, TLS 1.3; it proved this key")
                                      : QStringLiteral("no: plain HTTP, and the key is not proven")));
    }
    co_return kExitOk;
}

QCoro::Task<int> runConnect(Invocation &invocation) {
    const QStringList arguments = invocation.parser.positionalArguments();
    if (arguments.size() != 1) {
        co_return invocation.usageError(QStringLiteral("give exactly one CODE or ADDRESS"));
    }
    if (const auto problem = addressProblem(arguments.first())) {
        co_return invocation.failure(*problem);
    }
    auto starting = startPeer(invocation);
    auto peer = co_await std::move(starting);
    auto connecting = peer->controller().connectManually(arguments.first());
    const RemoteDevice device = co_await std::move(connecting);
    printDevice(invocation.console, "connected", device, QStringLiteral("Connected to "));
    auto settling = peer->settle();
    co_await std::move(settling);
    co_return kExitOk;
}

QCoro::Task<int> runDiscover(Invocation &invocation) {
    Console &console = invocation.console;
    bool ok = false;
    const double seconds = invocation.parser.value(QStringLiteral("seconds")).toDouble(&ok);
    // The upper limit is one day, 86400 s. Fractions are allowed: 0.5 passes and becomes a wait of
    // 500 ms below.
    if (!ok || seconds <= 0 || seconds > 24 * 3600) {
        co_return invocation.usageError(QStringLiteral("--seconds takes a positive number"));
    }
    if (!invocation.discovery) {
        co_return invocation.usageError(QStringLiteral("discover listens on the local network; drop --no-discovery"));
    }
    // Only listens: a peer that is gone in a few seconds is not announced to the others.
    auto starting = startPeer(invocation, true);
    auto peer = co_await std::move(starting);
    // Checked before the wait, since a discovery that never started would otherwise look like a
    // network without peers.
    if (peer->controller().discoveryState() != TransferAppController::DiscoveryState::running) {
        co_return invocation.failure(QStringLiteral("discovery could not start: ") +
                                     peer->controller().discoveryFailure().value_or(QStringLiteral("unknown error")));
    }
    ControllerWatcher watcher(peer->controller(), std::chrono::seconds(1));
    int heard = 0;
    QObject::connect(&watcher, &ControllerWatcher::deviceSeen, [&](const RemoteDevice &device, bool isNew) {
        // Later sightings of a known device are neither printed nor counted, so the total is of
        // peers, not of announcements.
        if (isNew) {
            ++heard;
            printDevice(console, "deviceSeen", device, QString());
        }
    });
    watcher.begin();
    // The wait suspends this coroutine without blocking the event loop, which goes on delivering
    // the deviceSeen signals.
    co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(seconds * 1000)));
    if (!console.json()) {
        console.error(QStringLiteral("%1 peer(s) heard in %2 s.").arg(heard).arg(seconds));
    }
    auto settling = peer->settle();
    co_await std::move(settling);
    co_return kExitOk;
}

QCoro::Task<int> runCode(Invocation &invocation) {
    Console &console = invocation.console;
    // No peer is started here. The answer comes from the state file of the running serve, so this
    // command does not wait for the data folder.
    auto resolving = resolveAppSupportDirectory();
    const QString directory = co_await std::move(resolving);
    auto checking = runningServe(directory);
    const std::optional<RunningServe> serve = co_await std::move(checking);
    if (!serve) {
        co_return invocation.failure(
            QStringLiteral("no `tavvel-cli serve` is running with the data folder %1; start one first (the code "
                           "holds its port, which changes with every start)")
                .arg(directory));
    }
    const QString code = serve->connectionCode;
    const QString endpoint = serve->endpoint;
    if (console.json()) {
        Json event = eventJson("connectionCode");
        event["connectionCode"] = jsonString(code);
        event["endpoint"] = jsonString(endpoint);
        console.jsonLine(event);
        co_return kExitOk;
    }
    console.line(code);
    // Piped output holds the bare code and nothing else, ready for a script to capture. The QR
    // code and the address are for a person at a terminal.
    if (console.stdoutIsTerminal()) {
        for (const QString &line : qrTextLines(code)) {
            console.line(line);
        }
        console.line(QStringLiteral("Address: ") + endpoint);
    }
    co_return kExitOk;
}

namespace {

// The data folder when a `serve` runs with it, which keeps its records in memory and would
// write back what another command changed; nothing otherwise.
QCoro::Task<std::optional<QString>> folderOfRunningServe() {
    auto resolving = resolveAppSupportDirectory();
    const QString directory = co_await std::move(resolving);
    auto checking = runningServe(directory);
    const std::optional<RunningServe> serve = co_await std::move(checking);
    // Returns the folder and not just a yes, so that callers can name it in their refusal.
    co_return serve ? std::optional<QString>(directory) : std::nullopt;
}

}  // namespace

QCoro::Task<int> runGroups(Invocation &invocation) {
    Console &console = invocation.console;
    if (!invocation.parser.positionalArguments().isEmpty()) {
        co_return invocation.usageError(QStringLiteral("groups takes no arguments; --delete GROUP_ID deletes one"));
    }
    // Whether the option was given is asked apart from its value, so that an empty --delete is
    // refused and does not turn into a listing.
    const bool deleting = invocation.parser.isSet(QStringLiteral("delete"));
    const QString groupId = invocation.parser.value(QStringLiteral("delete")).trimmed();
    if (deleting && groupId.isEmpty()) {
        co_return invocation.usageError(QStringLiteral("--delete takes a group id"));
    }
    // Listing changes nothing and is therefore allowed beside a running serve.
    if (deleting) {
        // A running peer keeps its groups in memory and would write the deleted one back.
        auto checking = folderOfRunningServe();
        const std::optional<QString> directory = co_await std::move(checking);
        if (directory) {
            co_return invocation.failure(
                QStringLiteral(
                    "a `tavvel-cli serve` is running with the data folder %1; stop it, then delete the group")
                    .arg(*directory));
        }
    }

    auto starting = startPeer(invocation);
    auto peer = co_await std::move(starting);
    TransferAppController &controller = peer->controller();
    if (!deleting) {
        const QList<GroupConversation> groups = controller.groups();
        for (const GroupConversation &group : groups) {
            if (console.json()) {
                Json event = eventJson("group");
                event["group"] = group.toJson();
                console.jsonLine(event);
            } else {
                console.line(QStringLiteral("%1  %2 (%3 members)").arg(group.id, group.name).arg(group.memberCount()));
            }
        }
        // In JSON mode an empty result prints no line at all, so a reader sees only "group"
        // events.
        if (groups.isEmpty() && !console.json()) {
            console.error(QStringLiteral("No groups."));
        }
    } else {
        const QList<GroupConversation> groups = controller.groups();
        // Looked up before the deletion because the name is still needed for the message below.
        // The iterator points into this function's own list, which deleteGroup does not change.
        const auto group =
            std::find_if(groups.begin(), groups.end(), [&](const GroupConversation &g) { return g.id == groupId; });
        if (group == groups.end() || !controller.deleteGroup(groupId)) {
            co_return invocation.failure(QStringLiteral("no group %1; `tavvel-cli groups` lists them").arg(groupId));
        }
        if (console.json()) {
            Json event = eventJson("groupDeleted");
            event["groupId"] = jsonString(groupId);
            console.jsonLine(event);
        } else {
            console.line(QStringLiteral("Deleted the group %1 and its messages.").arg(group->name));
        }
    }
    auto settling = peer->settle();
    co_await std::move(settling);
    co_return kExitOk;
}

QCoro::Task<int> runTrust(Invocation &invocation) {
    Console &console = invocation.console;
    const QStringList arguments = invocation.parser.positionalArguments();
    if (arguments.size() != 1) {
        co_return invocation.usageError(QStringLiteral("give exactly one DEVICE_ID"));
    }
    const QString deviceId = arguments.first().trimmed();
    // Shared by two commands: any name other than "trust" withdraws the trust, and --auto-accept
    // is then ignored.
    const bool trusting = invocation.command == QLatin1String("trust");
    const bool autoAccept = trusting && invocation.parser.isSet(QStringLiteral("auto-accept"));
    auto checking = folderOfRunningServe();
    const std::optional<QString> directory = co_await std::move(checking);
    if (directory) {
        co_return invocation.failure(
            QStringLiteral("a `tavvel-cli serve` is running with the data folder %1; stop it, then change the trust")
                .arg(*directory));
    }
    auto starting = startPeer(invocation);
    auto peer = co_await std::move(starting);
    TransferAppController &controller = peer->controller();
    // Trust is tied to a key, so a device with no known key is refused, for withdrawing trust as
    // well.
    if (controller.deviceKeyState(deviceId).fingerprint().isEmpty()) {
        co_return invocation.failure(
            QStringLiteral("no key is known for the device %1; a device is known once it was seen or reached")
                .arg(deviceId));
    }
    controller.setDeviceTrusted(deviceId, trusting);
    if (trusting) {
        // Written on each `trust`, also when the option is absent: repeating the command without
        // --auto-accept turns off an earlier automatic acceptance.
        controller.setAutoAcceptOffers(deviceId, autoAccept);
    }
    // Read back from the controller, so the output shows what is now in force and not merely what
    // was asked for.
    const DeviceKeyState state = controller.deviceKeyState(deviceId);
    if (console.json()) {
        Json event = eventJson("trust");
        event["deviceId"] = jsonString(deviceId);
        event["trusted"] = state.trusted;
        event["autoAcceptOffers"] = state.autoAcceptOffers;
        event["verified"] = state.verified;
        event["fingerprint"] = jsonString(state.fingerprint());
        console.jsonLine(event);
    } else {
        console.line(state.trusted
                         ? QStringLiteral("Trusted %1 (key %2)%3")
                               .arg(deviceId, state.fingerprint(),
                                    state.autoAcceptOffers ? QStringLiteral("; its offers are accepted without asking")
                                                           : QString())
                         : QStringLiteral("%1 is not trusted.").arg(deviceId));
    }
    auto settling = peer->settle();
    co_await std::move(settling);
    co_return kExitOk;
}

}  // namespace tavvel::cli
