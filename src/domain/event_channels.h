/*
 * Passes messages, transfers and devices from whoever calls publish() to the objects connected to
 * published(). Nothing is stored, so a receiver connected later misses earlier values. With a
 * direct connection the receiver runs before publish() returns.
 */
#pragma once
// Broadcast channels on which the server and discovery report what they learn.

#include "domain/file_transfer_task.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"

#include <QObject>

namespace tavvel {

class IncomingMessageChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(const IncomingMessage &message) { Q_EMIT published(message); }
Q_SIGNALS:
    // The namespace is spelled out because Qt's string-based connections and queued type lookup
    // compare the written type name.
    void published(const tavvel::IncomingMessage &message);
};

class FileTransferTaskChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(const FileTransferTask &task) { Q_EMIT published(task); }
Q_SIGNALS:
    void published(const tavvel::FileTransferTask &task);
};

class RemoteDeviceChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(const RemoteDevice &device) { Q_EMIT published(device); }
Q_SIGNALS:
    void published(const tavvel::RemoteDevice &device);
};

}  // namespace tavvel
