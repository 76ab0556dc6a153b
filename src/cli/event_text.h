#pragma once
// How devices, messages and transfers read in the headless peer's output, as text lines
// and as JSON objects.

#include "cli/controller_watcher.h"
#include "domain/device_identity.h"
#include "domain/file_transfer_task.h"
#include "domain/incoming_message.h"
#include "domain/json.h"
#include "domain/remote_device.h"

#include <QString>

namespace tavvel::cli {

Json deviceJson(const RemoteDevice &device);
// "Alice (linux) at 192.168.1.5:41234"
QString deviceText(const RemoteDevice &device);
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
