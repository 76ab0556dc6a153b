#include "infrastructure/discovery/platform_channel.h"

#include <QTimer>

namespace tavvel {

PlatformChannelError::PlatformChannelError(Kind kind, QString message)
    : TavvelError(std::move(message)),
      m_kind(kind) {}

namespace {

class UnhandledMethodChannel final : public PlatformMethodChannel {
public:
    explicit UnhandledMethodChannel(QString name)
        : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override {
        throw PlatformChannelError(
            PlatformChannelError::Kind::noHandler,
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
        // Never reached, but it makes this function a coroutine: the exception is then stored in
        // the task and rethrown at co_await, not thrown from the call itself.
        co_return QVariant();
    }

private:
    QString m_name;
};

class UnhandledEventChannel final : public PlatformEventChannel {
public:
    explicit UnhandledEventChannel(QString name)
        : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    // Passing this as the timer's context drops the pending report if the channel is destroyed
    // first. Each call to listen() queues its own report.
    void listen() override {
        // Reported from the event loop, as a native stream would, so listeners are in place.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT failed(QStringLiteral("No implementation found for the stream on channel %1").arg(m_name));
        });
    }

private:
    QString m_name;
};

}  // namespace

std::unique_ptr<PlatformMethodChannel> hostPlatformMethodChannel(const QString &name) {
    return std::make_unique<UnhandledMethodChannel>(name);
}

std::unique_ptr<PlatformEventChannel> hostPlatformEventChannel(const QString &name) {
    return std::make_unique<UnhandledEventChannel>(name);
}

}  // namespace tavvel
