#pragma once
// Decides incoming file offers for the headless peer: all, media files only, none, or by
// asking on the terminal.

#include "application/transfer_app_controller.h"
#include "cli/cli_console.h"
#include "cli/controller_watcher.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <optional>

namespace tavvel::cli {

class StdinLineReader;

enum class AcceptPolicy { ask, all, media, none };

std::optional<AcceptPolicy> parseAcceptPolicy(const QString &text);
QString toText(AcceptPolicy policy);

// Whether a file name says image, audio or video.
bool isMediaFileName(const QString &fileName);

class OfferDecider : public QObject {
    Q_OBJECT
public:
    // `input` is needed for `ask` only and must outlive the decider.
    OfferDecider(TransferAppController &controller, ControllerWatcher &watcher, Console &console, AcceptPolicy policy,
                 StdinLineReader *input, QObject *parent = nullptr);

private:
    void _onStarted(const FileTransferTask &task);
    std::optional<FileTransferTask> _waiting(const QString &id) const;
    void _decide(const FileTransferTask &task, bool accept, const QString &by);
    // The decision as an event line (or JSON event), by whatever made it.
    void _report(const FileTransferTask &task, bool accept, const QString &by);
    void _promptNext();
    void _onLine(const QString &line);
    void _onInputClosed();
    void _onMoved(const FileTransferTask &task);

    TransferAppController &_controller;
    Console &m_console;
    AcceptPolicy m_policy;
    QPointer<StdinLineReader> m_input;
    QQueue<QString> m_questions;      // offers waiting for the user's answer, in arrival order
    std::optional<QString> m_asking;  // the offer on screen
};

}  // namespace tavvel::cli
