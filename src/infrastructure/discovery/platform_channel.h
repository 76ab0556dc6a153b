#pragma once
// Named channels to native code of the host platform: method calls with a result or an
// error, and a stream of events. Services depend on these interfaces only, so tests can
// play the native side; where no native code exists the host channels answer "no handler".

#include "domain/errors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace tavvel {

class PlatformChannelError : public TavvelError {
public:
    enum class Kind {
        noHandler,      // nothing on the native side handles this channel or method
        platformError,  // the native side ran and reported a failure
        other,
    };
    PlatformChannelError(Kind kind, QString message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class PlatformMethodChannel {
public:
    virtual ~PlatformMethodChannel() = default;
    virtual QString name() const = 0;
    // The native result; throws PlatformChannelError on failure.
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = QVariant()) = 0;
};

class PlatformEventChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString name() const = 0;
    // Starts delivery; events and errors then arrive on the event loop.
    virtual void listen() = 0;

Q_SIGNALS:
    // Not `event`: that would hide QObject::event.
    void received(const QVariant &value);
    void failed(const QString &message);
};

// The host's channels. This build has no native code behind any channel name, so calls
// fail with Kind::noHandler and a listened stream reports one such error.
std::unique_ptr<PlatformMethodChannel> hostPlatformMethodChannel(const QString &name);
std::unique_ptr<PlatformEventChannel> hostPlatformEventChannel(const QString &name);

}  // namespace tavvel
