/*
 * Answers incoming file offers by policy, or by asking on the terminal. An offer reported by the
 * watcher is looked up again on the next turn of the event loop and then accepted, rejected or
 * queued as a question. One question is on screen at a time, its id in m_asking and the later ones
 * in m_questions; a valid answer, or the offer being settled elsewhere, brings up the next.
 * Decisions made here go to the controller first and are then reported, while those made by a
 * folder's earlier answer are only reported.
 */
#include "cli/offer_decider.h"

#include "cli/event_text.h"
#include "cli/process_io.h"

#include <QMimeDatabase>
#include <QTimer>

namespace tavvel::cli {

// Case and surrounding blanks do not matter, so " Media " gives media. An empty or unknown word
// gives nothing, which the caller must handle.
std::optional<AcceptPolicy> parseAcceptPolicy(const QString &text) {
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("ask"))
        return AcceptPolicy::ask;
    if (name == QLatin1String("all"))
        return AcceptPolicy::all;
    if (name == QLatin1String("media"))
        return AcceptPolicy::media;
    if (name == QLatin1String("none"))
        return AcceptPolicy::none;
    return std::nullopt;
}

QString toText(AcceptPolicy policy) {
    switch (policy) {
    case AcceptPolicy::ask: return QStringLiteral("ask");
    case AcceptPolicy::all: return QStringLiteral("all");
    case AcceptPolicy::media: return QStringLiteral("media");
    case AcceptPolicy::none: return QStringLiteral("none");
    }
    return QString();
}

// Goes by the extension alone, as the content has not arrived when an offer is decided:
// "photo.jpg" maps to image/jpeg and counts as media, while a name with an unknown extension does
// not.
bool isMediaFileName(const QString &fileName) {
    static const QMimeDatabase database;
    const QString type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    return type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("audio/")) ||
           type.startsWith(QLatin1String("video/"));
}

OfferDecider::OfferDecider(TransferAppController &controller, ControllerWatcher &watcher, Console &console,
                           AcceptPolicy policy, StdinLineReader *input, QObject *parent)
    : QObject(parent),
      _controller(controller),
      m_console(console),
      m_policy(policy),
      m_input(input) {
    // Progress, finish and removal all lead to _onMoved, because each can mean that the offer on
    // screen was settled without an answer typed here.
    connect(&watcher, &ControllerWatcher::transferStarted, this, &OfferDecider::_onStarted);
    connect(&watcher, &ControllerWatcher::transferProgress, this,
            [this](const FileTransferTask &task, const TransferPace &) { _onMoved(task); });
    connect(&watcher, &ControllerWatcher::transferFinished, this,
            [this](const FileTransferTask &task, const TransferPace &) { _onMoved(task); });
    connect(&watcher, &ControllerWatcher::transferRemoved, this, &OfferDecider::_onMoved);
    connect(&controller, &TransferAppController::offerDecidedByFolder, this,
            [this](const FileTransferTask &offer, bool accepted) {
                // After the watcher's report of the offer, as for the offers decided here.
                QTimer::singleShot(0, this, [this, offer, accepted] {
                    _report(offer, accepted, QStringLiteral("the answer for its folder"));
                });
            });
    if (m_input) {
        connect(m_input, &StdinLineReader::lineRead, this, &OfferDecider::_onLine);
        connect(m_input, &StdinLineReader::closed, this, &OfferDecider::_onInputClosed);
    }
}

void OfferDecider::_onStarted(const FileTransferTask &task) {
    if (task.direction != FileTransferDirection::receive || task.status != FileTransferStatus::awaitingDecision) {
        return;
    }
    // Only the id crosses into the deferred call. The record is read again there, since the offer
    // may have been settled in between.
    const QString id = task.id;
    // Never act inside the controller's notification: the server is still handing the
    // offer out.
    QTimer::singleShot(0, this, [this, id] {
        // Images, voice clips and videos sent as chat media the server accepts by itself;
        // they are neither decided nor put to the user here. Files that the answer for their
        // folder decided are reported through offerDecidedByFolder.
        const auto task = _waiting(id);
        if (!task) {
            return;
        }
        if (m_policy == AcceptPolicy::all || (m_policy == AcceptPolicy::media && isMediaFileName(task->fileName))) {
            _decide(*task, true, QStringLiteral("--accept ") + toText(m_policy));
        } else if (m_policy == AcceptPolicy::ask && m_input && !m_input->isClosed()) {
            // A question already on screen stays there: of offers A and B arriving together, A is
            // asked and B waits in the queue.
            m_questions.enqueue(id);
            if (!m_asking) {
                _promptNext();
            }
        } else {
            // `ask` with no open input rejects, and the report then names `none`, the policy that
            // in effect applied. A document refused under `media` is reported as "--accept media".
            const AcceptPolicy effective = m_policy == AcceptPolicy::ask ? AcceptPolicy::none : m_policy;
            _decide(*task, false, QStringLiteral("--accept ") + toText(effective));
        }
    });
}

// Gives the current record, or nothing when the controller no longer awaits a decision or no
// longer lists the transfer. Callers treat both as "nothing left to decide".
std::optional<FileTransferTask> OfferDecider::_waiting(const QString &id) const {
    if (!_controller.awaitsDecision(id)) {
        return std::nullopt;
    }
    // Named and const: a loop over the temporary would copy every record (detach).
    const QList<FileTransferTask> transfers = _controller.transfers();
    for (const FileTransferTask &task : transfers) {
        if (task.id == id) {
            return task;
        }
    }
    return std::nullopt;
}

void OfferDecider::_decide(const FileTransferTask &task, bool accept, const QString &by) {
    if (accept) {
        _controller.acceptTransfer(task.id);
    } else {
        _controller.rejectTransfer(task.id);
    }
    _report(task, accept, by);
}

void OfferDecider::_report(const FileTransferTask &task, bool accept, const QString &by) {
    if (m_console.json()) {
        Json event = eventJson("offerDecision");
        event["transferId"] = jsonString(task.id);
        event["fileName"] = jsonString(task.fileName);
        event["deviceName"] = jsonString(task.deviceName);
        event["decision"] = accept ? "accepted" : "rejected";
        event["by"] = jsonString(by);
        m_console.jsonLine(event);
    } else {
        m_console.line(timePrefix() + QStringLiteral("%1 %2 from %3 (%4)")
                                          .arg(accept ? QStringLiteral("Accepted") : QStringLiteral("Rejected"),
                                               transferSubject(task), task.deviceName, by));
    }
}

// Ids whose offers were settled while queued are dropped silently. This is what lets one folder
// answer cover the folder's other queued files: with a, b and c queued and b settled, c follows a.
void OfferDecider::_promptNext() {
    m_asking.reset();
    while (!m_questions.isEmpty()) {
        const QString id = m_questions.dequeue();
        if (const auto task = _waiting(id)) {
            m_asking = id;
            const QString folder = task->folderDecisionName();
            m_console.prompt(
                folder.isEmpty()
                    ? QStringLiteral("Accept %1 from %2? [y/N] ").arg(transferSubject(*task), task->deviceName)
                    : QStringLiteral("Accept the folder %1 (the answer covers all of its files; first %2) "
                                     "from %3? [y/N] ")
                          .arg(folder, transferSubject(*task), task->deviceName));
            return;
        }
    }
}

void OfferDecider::_onLine(const QString &line) {
    // A line typed while no question is shown is discarded, not saved as the answer to the next
    // one.
    if (!m_asking) {
        return;
    }
    const QString answer = line.trimmed().toLower();
    const bool yes = answer == QLatin1String("y") || answer == QLatin1String("yes");
    // An empty line means no, as the capital N in the prompt says. Other words repeat the prompt
    // and leave m_asking set, so the same offer is still being asked.
    const bool no = answer.isEmpty() || answer == QLatin1String("n") || answer == QLatin1String("no");
    if (!yes && !no) {
        m_console.prompt(QStringLiteral("Please answer y or n: "));
        return;
    }
    // The offer may have ended while the user typed. The answer is then dropped, and the next
    // question still comes up.
    if (const auto task = _waiting(*m_asking)) {
        _decide(*task, yes, QStringLiteral("answered"));
    }
    _promptNext();
}

void OfferDecider::_onInputClosed() {
    // Nobody is left to answer: what was waiting goes as with --accept none.
    if (m_asking) {
        // Put back at the front, so that the rejections go out in arrival order. With m_asking
        // cleared, the transfer updates they cause bring up no new prompt.
        m_questions.prepend(*m_asking);
        m_asking.reset();
    }
    while (!m_questions.isEmpty()) {
        if (const auto task = _waiting(m_questions.dequeue())) {
            _decide(*task, false, QStringLiteral("input closed"));
        }
    }
}

void OfferDecider::_onMoved(const FileTransferTask &task) {
    // Queued offers need no handling here, as _promptNext skips them when their turn comes.
    if (m_asking && *m_asking == task.id && task.status != FileTransferStatus::awaitingDecision) {
        m_console.line(QStringLiteral("(the offer of %1 is no longer waiting)").arg(task.fileName));
        _promptNext();
    }
}

}  // namespace tavvel::cli
