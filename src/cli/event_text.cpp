/*
 * Turns devices, messages and transfers into the text lines and JSON objects the headless peer
 * prints. Nothing is kept between calls: the wording comes from the records passed in, joined for
 * devices by what this peer holds of their keys. Completion texts share one form for file name and
 * size, and JSON events start as an object holding just the event name, to which the caller adds
 * its fields. printTransferProgress is the one function here that also writes, choosing the form
 * by the console's mode.
 */
#include "cli/event_text.h"

#include "cli/cli_console.h"

#include <QTime>

namespace tavvel::cli {

namespace {

QString kindWord(MessageKind kind) {
    switch (kind) {
    case MessageKind::text: return QStringLiteral("Message");
    case MessageKind::link: return QStringLiteral("Link");
    case MessageKind::image: return QStringLiteral("Image");
    case MessageKind::audio: return QStringLiteral("Voice clip");
    case MessageKind::video: return QStringLiteral("Video");
    case MessageKind::sticker: return QStringLiteral("Sticker");
    }
    return QStringLiteral("Message");
}

}  // namespace

// Without `keys` the fields keyChanged, trusted and fingerprint are left out rather than written
// as false, so a reader can tell "not looked up" from "not trusted".
Json deviceJson(const RemoteDevice &device, const DeviceKeyState *keys) {
    Json json = Json::object();
    json["id"] = jsonString(device.id);
    json["name"] = jsonString(device.name);
    json["platform"] = jsonString(device.platform);
    json["host"] = jsonString(device.host);
    json["port"] = device.port;
    json["avatarEmoji"] = jsonString(device.avatarEmoji);
    json["publicKey"] = jsonString(device.publicKey);
    json["discovered"] = device.discovered;
    json["lastSeenAt"] = jsonString(device.lastSeenAt.toText());
    // Either source is enough for "encrypted", but once `keys` is given it alone decides
    // "verified": a record marked verified beside keys->verified false gives verified false.
    json["encrypted"] = device.encrypted() || (keys && keys->encrypted);
    json["verified"] = keys ? keys->verified : device.verified;
    if (keys) {
        json["keyChanged"] = keys->keyChanged;
        json["trusted"] = keys->trusted;
        json["fingerprint"] = jsonString(keys->fingerprint());
    }
    return json;
}

QString deviceText(const RemoteDevice &device, const DeviceKeyState *keys) {
    QString text = QStringLiteral("%1 (%2) at %3:%4").arg(device.name, device.platform, device.host).arg(device.port);
    // A changed key ends the text here, so the line never also calls the device encrypted or
    // proven.
    if (keys && keys->keyChanged) {
        return text +
               QStringLiteral(", KEY CHANGED (was %1, now %2)").arg(keys->fingerprint(), keys->pendingFingerprint());
    }
    const bool encrypted = device.encrypted() || (keys && keys->encrypted);
    const bool verified = keys ? keys->verified : device.verified;
    // Verified is tested first, since its wording already includes "encrypted".
    return text + (verified    ? QStringLiteral(", encrypted, key proven")
                   : encrypted ? QStringLiteral(", encrypted, key not yet proven")
                               : QStringLiteral(", not encrypted"));
}

// The record's own proof also counts as encryption: keys.encrypted false with recordVerified true
// sets both fields to true. keys.verified is not consulted, so a proof gained later does not
// change what an event says of its record.
void addSecurity(Json &event, const DeviceKeyState &keys, bool recordVerified) {
    event["encrypted"] = keys.encrypted || recordVerified;
    event["verified"] = recordVerified;
}

QString messageText(const IncomingMessage &message) {
    QString who = message.isOutbound ? QStringLiteral("to ") : QStringLiteral("from ");
    who += message.deviceName;
    // Only incoming messages name their group. Without a stored group name the sender's name
    // stands in for it.
    if (message.groupId && !message.isOutbound) {
        who += QStringLiteral(" in ") + message.groupName.value_or(message.deviceName);
    }
    // One arg call fills the three places in a single pass, so a message that itself contains "%1"
    // is printed as typed.
    QString text = QStringLiteral("%1 %2: %3").arg(kindWord(message.kind), who, message.content);
    if (!message.imageNote.isEmpty()) {
        text += QStringLiteral(" (note: %1)").arg(message.imageNote);
    }
    return text;
}

QString transferSubject(const FileTransferTask &task) {
    return QStringLiteral("%1 (%2)").arg(task.fileName, formatBytes(task.totalBytes));
}

QString progressText(const FileTransferTask &task, const TransferPace &pace) {
    const bool sending = task.direction == FileTransferDirection::send;
    const double fraction = task.progress().value_or(0.0);
    QString text = QStringLiteral("%1 %2 %3 %4: %5 (%6 of %7)")
                       .arg(sending ? QStringLiteral("Sending") : QStringLiteral("Receiving"), task.fileName,
                            sending ? QStringLiteral("to") : QStringLiteral("from"), task.deviceName,
                            progressBar(fraction), formatBytes(task.transferredBytes), formatBytes(task.totalBytes));
    // The first report of a transfer has no speed yet.
    if (pace.bytesPerSecond > 0) {
        text += QStringLiteral(" at ") + formatRate(pace.bytesPerSecond);
    }
    return text;
}

void printTransferProgress(Console &console, const FileTransferTask &task, const TransferPace &pace,
                           const QString &prefix) {
    // The prefix belongs to the text form alone. The JSON rate is cut to whole bytes, 1536.7
    // becoming 1536.
    if (console.json()) {
        Json event = eventJson("transferProgress");
        event["transfer"] = task.toJson();
        event["bytesPerSecond"] = qint64(pace.bytesPerSecond);
        console.jsonLine(event);
    } else {
        console.progress(prefix + progressText(task, pace));
    }
}

QString finishedText(const FileTransferTask &task, const TransferPace &pace) {
    const bool sending = task.direction == FileTransferDirection::send;
    const QString peer = (sending ? QStringLiteral("to ") : QStringLiteral("from ")) + task.deviceName;
    switch (task.status) {
    case FileTransferStatus::completed: {
        QString text =
            QStringLiteral("%1 %2 %3")
                .arg(sending ? QStringLiteral("Sent") : QStringLiteral("Received"), transferSubject(task), peer);
        // Without a measured time there is no rate to show either. With 1540 ms the text reads "in
        // 1.5 s at ...".
        if (pace.elapsedMs > 0) {
            text += QStringLiteral(" in %1 s at %2")
                        .arg(double(pace.elapsedMs) / 1000.0, 0, 'f', 1)
                        .arg(formatRate(pace.bytesPerSecond));
        }
        if (!sending && task.localPath) {
            text += QStringLiteral(" -> ") + *task.localPath;
        }
        return text;
    }
    case FileTransferStatus::rejected: return QStringLiteral("Rejected: %1 %2").arg(transferSubject(task), peer);
    case FileTransferStatus::failed:
        return QStringLiteral("Failed: %1 %2: %3")
            .arg(transferSubject(task), peer, task.errorMessage.value_or(QStringLiteral("unknown error")));
    // Statuses that are not an ending handled above are shown by their name.
    default: return QStringLiteral("%1 %2: %3").arg(transferSubject(task), peer, toText(task.status));
    }
}

QString timePrefix() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")); }

Json eventJson(const char *event) {
    Json json = Json::object();
    json["event"] = event;
    return json;
}

}  // namespace tavvel::cli
