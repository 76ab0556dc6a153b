#pragma once
// Records the Qt log messages of one scope (category, type, text) instead of printing them.
// One capture at a time.

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

namespace tavvel::test {

struct LoggedMessage {
    QString category;
    QtMsgType type;
    QString text;
};

class LogCapture {
public:
    LogCapture()
        : m_previous(qInstallMessageHandler(&LogCapture::record)) {
        current() = this;
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages of `category` at `type`, in order.
    QList<LoggedMessage> messages(const QString &category, QtMsgType type) const {
        const QMutexLocker lock(&m_mutex);
        QList<LoggedMessage> found;
        for (const LoggedMessage &message : m_messages) {
            if (message.category == category && message.type == type) {
                found.append(message);
            }
        }
        return found;
    }

private:
    static LogCapture *&current() {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (LogCapture *capture = current()) {
            const QMutexLocker lock(&capture->m_mutex);
            capture->m_messages.append({QString::fromUtf8(context.category ? context.category : ""), type, text});
        }
    }

    mutable QMutex m_mutex;  // worker threads log too
    QtMessageHandler m_previous;
    QList<LoggedMessage> m_messages;
};

}  // namespace tavvel::test
