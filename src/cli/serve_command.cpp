// `tavvel-cli serve`: a peer that runs until it is told to stop, reporting what happens.

#include "cli/cli.h"
#include "cli/cli_command.h"
#include "cli/cli_peer.h"
#include "cli/controller_watcher.h"
#include "cli/event_text.h"
#include "cli/offer_decider.h"
#include "cli/process_io.h"
#include "cli/qr_text.h"
#include "domain/errors.h"
#include "infrastructure/storage/receive_directory.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tavvel::cli {

namespace {

constexpr std::chrono::milliseconds kProgressInterval{500};

// Prints the watcher's events as serve reports them. Events that come before the ready
// lines wait for them, so the status line is always the first line.
class ServeReporter : public QObject {
public:
    void ready() {
        // Set before the held events are printed, so one raised meanwhile is printed directly and
        // not added to a list that nobody empties again. Exchanging the list also keeps the loop
        // on a local copy.
        m_ready = true;
        for (const auto &print : std::exchange(_held, {})) {
            print();
        }
    }

    // Each handler wraps its output in a closure and leaves it to _print when that runs. Watcher,
    // controller and console are kept or connected by reference, so the last two must outlive the
    // reporter.
    ServeReporter(ControllerWatcher &watcher, TransferAppController &controller, Console &console)
        : m_console(console),
          m_controller(controller) {
        connect(&watcher, &ControllerWatcher::statusChanged, this, [this](const QString &status) {
            // Captured by value, as the signal's argument may be gone by the time a held closure
            // runs. The same holds for the other handlers.
            _print([this, status] {
                if (m_console.json()) {
                    Json event = eventJson("status");
                    event["status"] = jsonString(status);
                    m_console.jsonLine(event);
                } else {
                    m_console.line(timePrefix() + status);
                }
            });
        });
        // Shared by the two history signals, which copy it because it is local to this
        // constructor. The event name is held as a bare pointer, so callers must pass string
        // literals.
        const auto printHistory = [this](const char *event, const QString &text) {
            _print([this, event, text] {
                if (m_console.json()) {
                    Json json = eventJson(event);
                    json["text"] = jsonString(text);
                    m_console.jsonLine(json);
                } else {
                    m_console.line(timePrefix() + text);
                }
            });
        };
        connect(&watcher, &ControllerWatcher::historyWarning, this,
                [printHistory](const QString &warning) { printHistory("historyWarning", warning); });
        connect(&watcher, &ControllerWatcher::historySaveErrorChanged, this, [printHistory](const QString &error) {
            // An empty error means that the trouble is over, and the JSON event then carries this
            // sentence too, under the same event name.
            printHistory("historySaveError", error.isEmpty() ? QStringLiteral("History is saved again.") : error);
        });
        connect(&watcher, &ControllerWatcher::deviceSeen, this, [this](const RemoteDevice &device, bool isNew) {
            _print([this, device, isNew] {
                // Looked up when the line is printed, not when the signal came, so a held event
                // shows the key state as it is at the ready lines.
                const DeviceKeyState keys = m_controller.deviceKeyState(device.id);
                if (m_console.json()) {
                    Json event = eventJson("deviceSeen");
                    event["isNew"] = isNew;
                    event["device"] = deviceJson(device, &keys);
                    // A device is reported with its present verification state, while messages and
                    // transfers below pass on the flag that they carry themselves.
                    addSecurity(event, keys, keys.verified);
                    m_console.jsonLine(event);
                } else {
                    m_console.line(timePrefix() +
                                   (isNew ? QStringLiteral("Device online: ") : QStringLiteral("Device updated: ")) +
                                   deviceText(device, &keys));
                }
            });
        });
        connect(&watcher, &ControllerWatcher::deviceGone, this, [this](const RemoteDevice &device) {
            _print([this, device] {
                // Used by the JSON form only; the text line for a device that went offline leaves
                // the keys out.
                const DeviceKeyState keys = m_controller.deviceKeyState(device.id);
                if (m_console.json()) {
                    Json event = eventJson("deviceGone");
                    event["device"] = deviceJson(device, &keys);
                    addSecurity(event, keys, keys.verified);
                    m_console.jsonLine(event);
                } else {
                    m_console.line(timePrefix() + QStringLiteral("Device offline: ") + deviceText(device));
                }
            });
        });
        connect(&watcher, &ControllerWatcher::messageAdded, this, [this](const IncomingMessage &message) {
            _print([this, message] {
                if (m_console.json()) {
                    Json event = eventJson("message");
                    event["message"] = message.toJson();
                    // Combines two sources: the device's key state as it is now, and the message's
                    // own verified flag, which may differ from it.
                    addSecurity(event, _keysOf(message.deviceId), message.verified);
                    m_console.jsonLine(event);
                } else {
                    m_console.line(timePrefix() + messageText(message));
                }
            });
        });
        connect(&watcher, &ControllerWatcher::transferStarted, this, [this](const FileTransferTask &task) {
            _print([this, task] {
                if (m_console.json()) {
                    Json event = eventJson("transferStarted");
                    event["transfer"] = task.toJson();
                    addSecurity(event, _keysOf(task.deviceId), task.verified);
                    m_console.jsonLine(event);
                } else if (task.direction == FileTransferDirection::receive) {
                    m_console.line(timePrefix() +
                                   QStringLiteral("Offer from %1: %2").arg(task.deviceName, transferSubject(task)));
                } else {
                    m_console.line(timePrefix() +
                                   QStringLiteral("Sending %1 to %2").arg(transferSubject(task), task.deviceName));
                }
            });
        });
        connect(&watcher, &ControllerWatcher::transferProgress, this,
                [this](const FileTransferTask &task, const TransferPace &pace) {
                    // The choice between JSON and text is left to the shared helper, which gets
                    // the console and the time prefix.
                    _print([this, task, pace] { printTransferProgress(m_console, task, pace, timePrefix()); });
                });
        connect(&watcher, &ControllerWatcher::transferFinished, this,
                [this](const FileTransferTask &task, const TransferPace &pace) {
                    _print([this, task, pace] {
                        if (m_console.json()) {
                            Json event = eventJson("transferFinished");
                            event["transfer"] = task.toJson();
                            addSecurity(event, _keysOf(task.deviceId), task.verified);
                            // Given as a whole number of bytes; the text form leaves the wording
                            // of the pace to finishedText.
                            event["bytesPerSecond"] = qint64(pace.bytesPerSecond);
                            event["elapsedMs"] = pace.elapsedMs;
                            m_console.jsonLine(event);
                        } else {
                            m_console.line(timePrefix() + finishedText(task, pace));
                        }
                    });
                });
    }

private:
    DeviceKeyState _keysOf(const QString &deviceId) const { return m_controller.deviceKeyState(deviceId); }

    // The one way out for all handlers: prints at once when ready, otherwise queues. Held closures
    // later run in the order in which they arrived.
    void _print(std::function<void()> print) {
        if (m_ready) {
            print();
        } else {
            _held.push_back(std::move(print));
        }
    }

    Console &m_console;
    TransferAppController &m_controller;
    // Goes from false to true in ready() and never back.
    bool m_ready = false;
    std::vector<std::function<void()>> _held;
};

void printReady(Console &console, TransferAppController &controller, const QString &receiveDirectory,
                AcceptPolicy policy) {
    // What discovery does now, not what was asked for.
    const bool discovery = controller.discoveryState() == TransferAppController::DiscoveryState::running;
    const auto discoveryFailure = controller.discoveryFailure();
    // The controller's values are read once up front, so the JSON and text forms draw on the same
    // ones. A missing status, endpoint or code becomes an empty string here.
    const QString status = controller.status().value_or(QString());
    const QString endpoint = controller.localEndpoint().value_or(QString());
    const QString code = controller.localConnectionPayload().value_or(QString());
    const auto identity = controller.identity();
    if (console.json()) {
        Json event = eventJson("status");
        event["status"] = jsonString(status);
        event["online"] = controller.isOnline();
        event["port"] = controller.localPort().value_or(0);
        event["endpoint"] = jsonString(endpoint);
        event["connectionCode"] = jsonString(code);
        // Null when there is no identity yet, so the field is present either way; the text form
        // skips its line instead.
        event["identity"] = identity ? identity->toJson() : Json();
        event["fingerprint"] = jsonString(controller.keyFingerprint());
        event["tls"] = controller.servesTls();
        event["encryptedOnly"] = controller.encryptedOnly();
        event["receiveDirectory"] = jsonString(receiveDirectory);
        event["accept"] = jsonString(toText(policy));
        event["discovery"] = discovery;
        // Present only after a failure, which lets a reader tell discovery that failed from
        // discovery that is off.
        if (discoveryFailure) {
            event["discoveryError"] = jsonString(*discoveryFailure);
        }
        console.jsonLine(event);
        return;
    }
    console.line(status);
    if (identity) {
        console.line(QStringLiteral("Name: %1 %2 (%3, id %4)")
                         .arg(identity->avatarEmoji, identity->name, identity->platform, identity->id));
    }
    if (controller.servesTls()) {
        console.line(QStringLiteral("Key fingerprint: %1 (TLS on%2)")
                         .arg(controller.keyFingerprint(), controller.encryptedOnly()
                                                               ? QStringLiteral("; unencrypted peers are refused")
                                                               : QString()));
    } else {
        console.line(QStringLiteral("Key fingerprint: %1 (TLS off: plain HTTP only)").arg(controller.keyFingerprint()));
    }
    console.line(QStringLiteral("Address: ") + endpoint);
    console.line(QStringLiteral("Connection code: ") + code);
    // The drawing consists of escape sequences and block characters, which are of use only on a
    // screen; a pipe or log gets just the code as text.
    if (console.stdoutIsTerminal() && !code.isEmpty()) {
        for (const QString &line : qrTextLines(code)) {
            console.line(line);
        }
    }
    console.line(QStringLiteral("Receive folder: ") + receiveDirectory);
    // Overwritten by whichever policy matches below; the switch has no default branch.
    const char *offers = "";
    switch (policy) {
    case AcceptPolicy::ask: offers = "asked on this terminal"; break;
    case AcceptPolicy::all: offers = "all accepted"; break;
    case AcceptPolicy::media: offers = "image, audio and video files accepted, others rejected"; break;
    case AcceptPolicy::none: offers = "rejected"; break;
    }
    // Running wins over a recorded failure, so discovery that works now reads "on" even if a
    // failure text is still there. Only when it is not running does the failure decide between
    // "unavailable" and "off".
    const QString discoveryText = discovery          ? QStringLiteral("on")
                                  : discoveryFailure ? QStringLiteral("unavailable (%1)").arg(*discoveryFailure)
                                                     : QStringLiteral("off");
    console.line(
        QStringLiteral("File offers: %1. Discovery: %2. Stop with Ctrl+C.").arg(QLatin1String(offers), discoveryText));
}

// Where `code` finds this peer: its address and code, left in the data folder while it runs.
void writeServeState(const QString &dataDirectory, TransferAppController &controller) {
    // A value the controller lacks is written as an empty string, or as 0 for the port, so the
    // fields are the same each time. Errors from the write are not caught here; runServe decides
    // what they mean.
    Json state = Json::object();
    state["pid"] = qint64(::getpid());
    state["port"] = controller.localPort().value_or(0);
    state["endpoint"] = jsonString(controller.localEndpoint().value_or(QString()));
    state["connectionCode"] = jsonString(controller.localConnectionPayload().value_or(QString()));
    state["deviceId"] = jsonString(controller.identity() ? controller.identity()->id : QString());
    SafeFileWriter::replaceFile(serveStateFile(dataDirectory), toIndentedJson(state));
}

}  // namespace

// The single source of the path, used both to write the file at the start and to remove it at the
// end, so the two cannot drift apart.
QString serveStateFile(const QString &dataDirectory) {
    return QDir(dataDirectory).filePath(QStringLiteral("serve.json"));
}

// Checks the arguments, builds the peer and its listeners, starts it, prints the ready lines, then
// sleeps until a signal and winds down. It takes the invocation by reference across its
// suspensions, so the caller must keep that alive until the task ends.
QCoro::Task<int> runServe(Invocation &invocation) {
    Console &console = invocation.console;
    const auto requested = parseAcceptPolicy(invocation.parser.value(QStringLiteral("accept")));
    if (!requested) {
        co_return invocation.usageError(QStringLiteral("--accept takes ask, all, media or none"));
    }
    if (!invocation.parser.positionalArguments().isEmpty()) {
        co_return invocation.usageError(QStringLiteral("serve takes no arguments"));
    }
    // Without a terminal there is nobody to ask.
    const AcceptPolicy policy =
        *requested == AcceptPolicy::ask && !console.stdinIsTerminal() ? AcceptPolicy::none : *requested;

    TerminationWatcher termination;
    int stopSignal = 0;
    // Connected before the peer is created, so a signal during the startup awaits is remembered in
    // stopSignal. The handler refers to this coroutine's own variables, which live until it
    // finishes.
    QObject::connect(&termination, &TerminationWatcher::terminationRequested, [&](int number) { stopSignal = number; });

    CliPeer::Options options;
    options.discovery = invocation.discovery;
    options.tls = invocation.tls;
    options.encryptedOnly = invocation.encryptedOnly;
    options.name = invocation.name;
    options.serve = true;
    options.waitingForFolder = [&console] {
        console.error(QStringLiteral("Waiting for the tavvel-cli commands using this data folder to end."));
    };
    // Lets the peer's creation ask whether a signal has come in the meantime, for instance while
    // it waits for the data folder.
    options.stopped = [&stopSignal] { return stopSignal != 0; };
    auto creating = CliPeer::create(std::move(options));
    auto peer = co_await std::move(creating);
    ControllerWatcher watcher(peer->controller(), kProgressInterval);
    // Built before the peer starts, so its connections are in place when the watcher begins;
    // whatever arrives early is held until ready() below.
    ServeReporter reporter(watcher, peer->controller(), console);
    std::unique_ptr<StdinLineReader> input;
    // Standard input is read only when someone is to be asked. For other policies the decider gets
    // a null pointer.
    if (policy == AcceptPolicy::ask) {
        input = std::make_unique<StdinLineReader>();
    }
    // Borrows the reader through a bare pointer. Being declared after it, the decider is destroyed
    // first.
    OfferDecider decider(peer->controller(), watcher, console, policy, input.get());

    auto starting = peer->start();
    co_await std::move(starting);
    // At once, so that nothing heard from here on goes unreported.
    watcher.begin();
    QString receiveDirectory;
    try {
        auto resolving = resolveReceiveDirectory();
        receiveDirectory = co_await std::move(resolving);
    } catch (const TavvelError &error) {
        // An unusable folder does not stop the peer: the error's text takes the folder's place in
        // the ready lines.
        receiveDirectory = error.text();
    }
    // Must come before reporter.ready(), which releases the held events; the other way round they
    // would precede the status line.
    printReady(console, peer->controller(), receiveDirectory, policy);
    reporter.ready();
    try {
        writeServeState(peer->dataDirectory(), peer->controller());
    } catch (const TavvelError &error) {
        // Failing to leave the state file costs only that lookup, so it is reported and the peer
        // goes on serving.
        console.error(QStringLiteral("tavvel-cli serve: `tavvel-cli code` will not find this peer: ") + error.text());
    }

    // A signal that came during startup has already been emitted, and waiting for it now would
    // take a second one to stop. Nothing suspends between this test and the wait, so none slips
    // through in the gap.
    if (stopSignal == 0) {
        auto stopping = qCoro(&termination, &TerminationWatcher::terminationRequested);
        stopSignal = co_await std::move(stopping);
    }
    console.finishProgress();
    // Removed before the peer settles, so the file does not point others to a peer that is already
    // stopping.
    QFile::remove(serveStateFile(peer->dataDirectory()));
    auto settling = peer->settle();
    // Awaited before the history counters are read below, so they include what happens while the
    // peer settles.
    co_await std::move(settling);
    if (console.json()) {
        Json event = eventJson("stopped");
        // Whatever is neither SIGINT nor SIGHUP is reported as SIGTERM.
        event["signal"] = stopSignal == SIGINT ? "SIGINT" : stopSignal == SIGHUP ? "SIGHUP" : "SIGTERM";
        event["transferHistoryWrites"] = peer->transferHistoryWrites();
        event["transferHistorySaveRequests"] = peer->transferHistorySaveRequests();
        console.jsonLine(event);
    } else {
        console.line(timePrefix() + QStringLiteral("Stopped."));
    }
    // Being stopped by a signal is the normal end of this command, so it counts as success.
    co_return kExitOk;
}

}  // namespace tavvel::cli
