/*
 * Moves termination signals and standard input into Qt's event loop. A signal handler writes the
 * signal number as one byte to a process-wide socket pair, and a notifier on the other end reads
 * it back and emits it as a Qt signal. Standard input is collected as raw bytes, cut at newlines
 * and emitted line by line until it ends.
 */
#include "cli/process_io.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace tavvel::cli {

namespace {

int signalPipe[2] = {-1, -1};
// Lock-free, so safe to touch from a signal handler.
std::atomic<int> signalsSeen{0};

extern "C" void onTerminationSignal(int number) {
    // The count restarts only when a watcher is constructed. A second SIGINT (2) exits with status
    // 130, skipping destructors and exit handlers.
    if (++signalsSeen > 1) {
        ::_exit(128 + number);
    }
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject *parent)
    : QObject(parent) {
    // The pair outlives the watcher, so a later one reuses it. On failure no handler is installed
    // and the signals keep their previous behaviour.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    signalsSeen = 0;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::_readSignal);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

TerminationWatcher::~TerminationWatcher() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

void TerminationWatcher::_readSignal() {
    char byte = 0;
    if (::read(signalPipe[0], &byte, 1) == 1) {
        Q_EMIT terminationRequested(int(byte));
    }
}

StdinLineReader::StdinLineReader(QObject *parent)
    : QObject(parent) {
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLineReader::_read);
}

void StdinLineReader::_read() {
    // One read per notification: the descriptor is readable, so it does not block, and
    // standard input stays in the blocking mode the shell expects after we exit.
    char buffer[4096];
    ssize_t count = 0;
    do {
        count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        m_pending.append(buffer, qsizetype(count));
    } else {
        // At end of input the descriptor stays readable, so an enabled notifier would keep firing.
        m_notifier->setEnabled(false);
        m_closed = true;
    }
    // Splitting before decoding keeps UTF-8 characters intact across reads: "ab\ncd" emits "ab"
    // and leaves "cd" pending.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        Q_EMIT lineRead(line);
    }
    if (m_closed) {
        // A last line without a newline is still delivered, before closed().
        if (!m_pending.isEmpty()) {
            const QString rest = QString::fromUtf8(std::exchange(m_pending, QByteArray())).trimmed();
            Q_EMIT lineRead(rest);
        }
        Q_EMIT closed();
    }
}

}  // namespace tavvel::cli
