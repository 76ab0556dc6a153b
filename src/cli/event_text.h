#pragma once
// How devices, messages and transfers read in the headless peer's output, as text lines
// and as JSON objects.

#include "application/transfer_app_controller.h"
#include "cli/controller_watcher.h"
#include "domain/device_identity.h"
#include "domain/file_transfer_task.h"
#include "domain/incoming_message.h"
#include "domain/json.h"
#include "domain/remote_device.h"

#include <QString>

namespace tavvel::cli {

// With what this peer holds of the device's key when `keys` is given; otherwise as the record
// itself tells (reached over TLS, and proven in this report).
Json deviceJson(const RemoteDevice &device, const DeviceKeyState *keys = nullptr);
// "Alice (linux) at 192.168.1.5:41234", and with `keys` how it is secured: ", encrypted, key
// proven", ", not encrypted" or ", KEY CHANGED".
QString deviceText(const RemoteDevice &device, const DeviceKeyState *keys = nullptr);
// Adds "encrypted" and "verified" to an event about a message or transfer from or to
// `deviceId`: `verified` as the record says, `encrypted` as the device is known or the record proves.
void addSecurity(Json &event, const DeviceKeyState &keys, bool recordVerified);
// "Message from Alice: hello", "Image from Alice: /path (note: ...)", ...
QString messageText(const IncomingMessage &message);
// "file.bin (1.0 MB)"
QString transferSubject(const FileTransferTask &task);
QString progressText(const FileTransferTask &task, const TransferPace &pace);
class Console;
// One progress report: a "transferProgress" JSON line, or the progress text after the prefix.
void printTransferProgress(Console &console, const FileTransferTask &task, const TransferPace &pace,
                           const QString &prefix = {});
QString finishedText(const FileTransferTask &task, const TransferPace &pace);
// Prefix for event lines, so a log shows when things happened.
QString timePrefix();

Json eventJson(const char *event);

}  // namespace tavvel::cli
