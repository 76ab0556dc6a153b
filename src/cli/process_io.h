#pragma once
// Process-level input on the event loop: termination signals and lines typed on standard
// input, both delivered through socket notifiers so the loop never blocks.

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tavvel::cli {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal. A hang-up (the terminal closed, or a
// service manager's reload) ends the peer the same clean way, so its files stay consistent.
// A second signal while the first is being handled ends the process at once.
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void _readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

// Reads standard input as it arrives and hands out whole lines.
class StdinLineReader : public QObject {
    Q_OBJECT
public:
    explicit StdinLineReader(QObject *parent = nullptr);
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void lineRead(const QString &line);
    void closed();

private:
    void _read();
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    bool m_closed = false;
};

}  // namespace tavvel::cli
