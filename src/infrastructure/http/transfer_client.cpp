/*
 * Asks other devices who they are, sends them messages and uploads files to them, over TLS pinned
 * to the peer's key or over plain HTTP where that is allowed. fetchIdentity turns an address into
 * a RemoteDevice; sendMessage and sendFile take such a device and settle its TLS through tlsFor
 * before they send anything. A file takes two exchanges, an offer and then the upload, tied
 * together by the task id. The calls read their settings before they first suspend, so a setter
 * affects later calls and not those under way.
 */
#include "infrastructure/http/transfer_client.h"

#include "domain/endpoint.h"
#include "domain/errors.h"
#include "domain/json.h"
#include "domain/key_fingerprint.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/storage/file_digest.h"

#include <QFileInfo>

namespace tavvel {

namespace {

const QByteArray kJsonContentType = QByteArrayLiteral("application/json");
// Sent with every plain answer of a peer that also speaks TLS on the same port.
const QByteArray kTlsAnnouncement = QByteArrayLiteral("Tavvel-TLS");

QString addressOf(const RemoteDevice &device) {
    return Endpoint{device.scheme, device.host, device.port}.hostAndPort();
}

// TLS pinned to `publicKey`; a key that cannot be pinned ends the call before it connects.
HttpClientTls pinnedTo(const QString &publicKey, const QString &address,
                       const std::optional<PeerCredentials> &credentials) {
    // An empty key in HttpClientTls asks for a connection without a pin (see
    // fetchEncryptedIdentity), so the key is checked before it is put there.
    if (!isPeerPublicKey(publicKey)) {
        throw PeerSecurityError(PeerSecurityError::Reason::unusableKey,
                                QStringLiteral("The device at %1 has no usable key to check its encrypted "
                                               "connection against; nothing was sent.")
                                    .arg(address));
    }
    return HttpClientTls{publicKey, credentials};
}

// Only builds the error; tlsFor and fetchIdentity decide when to throw it.
PeerSecurityError plainRefused(const QString &address) {
    return PeerSecurityError(
        PeerSecurityError::Reason::plainRefused,
        QStringLiteral("The device at %1 does not use encryption; this device sends to encrypted peers only.")
            .arg(address));
}

// Returns the TLS settings for an encrypted device and nothing for a plain one, which means plain
// HTTP. An encrypted device with an unusable key throws in pinnedTo and does not fall back to
// plain.
std::optional<HttpClientTls> tlsFor(const RemoteDevice &device, const std::optional<PeerCredentials> &credentials,
                                    bool encryptedOnly) {
    if (device.encrypted()) {
        return pinnedTo(device.publicKey, addressOf(device), credentials);
    }
    if (encryptedOnly) {
        throw plainRefused(addressOf(device));
    }
    return std::nullopt;
}

// The idle time is a parameter of its own because a message waits limits.reply and a file offer
// limits.offer. The caller must still set tls on the result; left unset, the request carries no
// TLS settings.
HttpClientRequest jsonPost(const QUrl &url, const Json &body, const TransferClient::Limits &limits,
                           std::chrono::milliseconds idle) {
    HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", kJsonContentType}};
    request.body = toCompactJson(body);
    request.connectTimeout = limits.connect;
    request.idleTimeout = idle;
    return request;
}

// Gives the tail of an error text, for example "404: " followed by what the peer answered.
QString statusAndBody(const HttpClientResponse &response) {
    return QString::number(response.status) + QStringLiteral(": ") + decodeUtf8Strict(response.body);
}

bool succeeded(const HttpClientResponse &response) { return response.status >= 200 && response.status <= 299; }

// Not a coroutine itself: the referenced arguments are read before it returns, so they need not
// live until the answer comes.
QCoro::Task<HttpClientResponse> getIdentity(const Endpoint &endpoint, const TransferClient::Limits &limits,
                                            std::optional<HttpClientTls> tls) {
    HttpClientRequest request;
    request.url = endpoint.url(QStringLiteral("/identity"));
    request.connectTimeout = limits.connect;
    request.idleTimeout = limits.reply;
    request.tls = std::move(tls);
    request.keepConnection = true;
    return performHttpRequest(std::move(request));
}

// The endpoint must be the one that was asked, since the error's URL is rebuilt from it. The body
// is decoded first so that a failure can quote it.
DeviceIdentity identityIn(const HttpClientResponse &response, const Endpoint &endpoint) {
    const QString body = decodeUtf8Strict(response.body);
    if (!succeeded(response)) {
        throw HttpError(QStringLiteral("Identity lookup failed with HTTP ") + QString::number(response.status) +
                            QStringLiteral(": ") + body,
                        response.status, endpoint.url(QStringLiteral("/identity")).toString());
    }
    return DeviceIdentity::fromJson(parseJsonObject(body.toUtf8()));
}

// Who the device is comes from its answer, but host, port and scheme come from the endpoint that
// was asked, so later calls go where this one succeeded. Pass true for `verified` only when the
// connection proved the identity's key.
RemoteDevice deviceOf(const DeviceIdentity &identity, const Endpoint &endpoint, bool verified) {
    RemoteDevice device;
    device.id = identity.id;
    device.name = identity.name;
    device.platform = identity.platform;
    device.publicKey = identity.publicKey;
    device.avatarEmoji = identity.avatarEmoji;
    device.host = endpoint.host;
    device.port = endpoint.port;
    device.scheme = endpoint.scheme;
    device.lastSeenAt = DateTime::now();
    device.discovered = false;
    device.verified = verified;
    return device;
}

// GET /identity over TLS, pinned to `pinnedKey` when it is not empty; the identity must claim the
// key that the connection proved.
QCoro::Task<RemoteDevice> fetchEncryptedIdentity(Endpoint endpoint, QString pinnedKey, TransferClient::Limits limits,
                                                 std::optional<PeerCredentials> credentials) {
    // An upgrade from plain HTTP arrives here with the plain scheme. The host and port stay the
    // same, and the new scheme is also stored in the returned device.
    endpoint.scheme = QStringLiteral("https");
    // Without a pin the connection may show whichever key the peer has; the comparison below then
    // ties the identity to that key.
    HttpClientTls tls = pinnedKey.isEmpty() ? HttpClientTls{QString(), credentials}
                                            : pinnedTo(pinnedKey, endpoint.hostAndPort(), credentials);
    const HttpClientResponse response = co_await getIdentity(endpoint, limits, std::move(tls));
    const DeviceIdentity identity = identityIn(response, endpoint);
    // The empty key is tested on its own because an identity without a key would otherwise equal a
    // connection that proved none.
    if (response.serverPublicKey.isEmpty() || identity.publicKey != response.serverPublicKey) {
        throw PeerSecurityError(PeerSecurityError::Reason::differentKey,
                                QStringLiteral("The device at %1 claims another key than the one its encrypted "
                                               "connection proved; it is not used.")
                                    .arg(endpoint.hostAndPort()));
    }
    co_return deviceOf(identity, endpoint, true);
}

}  // namespace

// Spaces around the address are dropped, and a blank one counts as none: " host:80 " gives
// "host:80" and "  " gives nothing. The senders then leave senderEndpoint out of the body.
std::optional<QString> TransferClient::_cleanEndpoint(const std::optional<QString> &endpoint) {
    if (!endpoint) {
        return std::nullopt;
    }
    QString cleaned = endpoint->trimmed();
    if (cleaned.isEmpty()) {
        return std::nullopt;
    }
    return cleaned;
}

void TransferClient::setCredentials(std::optional<PeerCredentials> credentials) {
    m_credentials = std::move(credentials);
}

// With this set, sendMessage and sendFile refuse a plain device before any request. fetchIdentity
// still makes its plain request first, since the answer tells whether the peer speaks TLS too.
void TransferClient::setEncryptedOnly(bool encryptedOnly) { m_encryptedOnly = encryptedOnly; }

// When this is off, fetchIdentity ignores a peer's TLS announcement and treats a plain address as
// a plain device, which encrypted-only mode then refuses.
void TransferClient::setUpgradesToTls(bool upgrades) { m_upgradesToTls = upgrades; }

QCoro::Task<RemoteDevice> TransferClient::fetchIdentity(QString endpoint, std::optional<QString> pinnedKey) const {
    // The client may be gone when the peer answers.
    const Limits limits = m_limits;
    const std::optional<PeerCredentials> credentials = m_credentials;
    const bool encryptedOnly = m_encryptedOnly;
    const bool upgrades = m_upgradesToTls;
    const Endpoint parsed = parseEndpoint(endpoint);
    // A given key or an https address goes straight to TLS: no plain request is made first, and a
    // failure is not retried in plain.
    if (pinnedKey || parsed.scheme == QLatin1String("https")) {
        // A pin that is present but empty still asks for TLS, only without a fixed key to expect.
        const QString pin = pinnedKey.value_or(QString());
        co_return co_await fetchEncryptedIdentity(parsed, pin, limits, credentials);
    }

    const HttpClientResponse response = co_await getIdentity(parsed, limits, std::nullopt);
    const DeviceIdentity identity = identityIn(response, parsed);
    // The upgrade needs the setting, a header value of exactly "1" and a key that can be pinned.
    // The key was only claimed over plain HTTP, so the second request is pinned to it and the peer
    // has to prove it.
    if (upgrades && response.header(kTlsAnnouncement).value_or(QByteArray()) == "1" &&
        isPeerPublicKey(identity.publicKey)) {
        // Only security errors are reworded, keeping their reason. Other failures, such as an HTTP
        // error, pass through unchanged, and neither kind reaches the plain result below.
        try {
            co_return co_await fetchEncryptedIdentity(parsed, identity.publicKey, limits, credentials);
        } catch (const PeerSecurityError &error) {
            // It announced TLS; a plain device of the same name could be anyone.
            throw PeerSecurityError(error.reason(),
                                    QStringLiteral("The device at %1 announces an encrypted connection but did not "
                                                   "prove its key over one; it is not used.")
                                        .arg(parsed.hostAndPort()));
        }
    }
    // Reached when the upgrade is off, the peer did not announce TLS or its key cannot be pinned.
    if (encryptedOnly) {
        throw plainRefused(parsed.hostAndPort());
    }
    // The key in this identity is only a claim, so the device is returned as not verified.
    co_return deviceOf(identity, parsed, false);
}

QCoro::Task<void> TransferClient::sendMessage(RemoteDevice device, QString content, MessageKind kind,
                                              DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                              std::optional<GroupConversation> group) const {
    // Settled first, so that a device that may not be contacted throws before the message is put
    // together.
    std::optional<HttpClientTls> tls = tlsFor(device, m_credentials, m_encryptedOnly);
    Json body = Json::object();
    body["sender"] = identity.toJson();
    if (const auto endpoint = _cleanEndpoint(senderEndpoint)) {
        body["senderEndpoint"] = jsonString(*endpoint);
    }
    body["type"] = jsonString(toText(kind));
    body["content"] = jsonString(content);
    if (group) {
        body["group"] = group->toJson();
    }
    body["sentAt"] = jsonString(DateTime::now().toText());

    // Kept apart from the request, which is moved away before the error below may need the
    // address.
    const QUrl url = device.uri(QStringLiteral("/message"));
    HttpClientRequest request = jsonPost(url, body, m_limits, m_limits.reply);
    request.tls = std::move(tls);
    request.keepConnection = true;
    QCoro::Task<HttpClientResponse> posting = performHttpRequest(std::move(request));
    const HttpClientResponse response = co_await std::move(posting);
    if (!succeeded(response)) {
        throw HttpError(QStringLiteral("Message failed with HTTP ") + statusAndBody(response), response.status,
                        url.toString());
    }
}

QCoro::Task<void> TransferClient::sendFile(RemoteDevice device, QString file, std::function<void(qint64)> onProgress,
                                           DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                           QString taskId, std::optional<GroupConversation> group, QString imageNote,
                                           std::optional<MessageKind> messageKind,
                                           std::optional<FolderPlacement> placement, bool resume) const {
    const Limits limits = m_limits;  // the client may be gone when the offer is answered
    // The same settings serve the offer and the upload, so the file's bytes go only to a peer that
    // holds the key the offer was pinned to.
    const std::optional<HttpClientTls> tls = tlsFor(device, m_credentials, m_encryptedOnly);
    const QFileInfo info(file);
    // False for a missing path and for a folder alike, so neither leads to an offer.
    if (!info.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot retrieve length of file"), file);
    }
    // This length is fixed for the whole call: the digest, the offered size, the range and the
    // upload length all follow from it. Bytes appended to the file later are not sent.
    const qint64 size = info.size();
    QByteArray digest;
    // Resuming costs one full read of the file before the offer. Without it the digest stays
    // empty, which keeps sha256 out of the offer and makes the code below ignore a resume offset
    // in the answer.
    if (resume) {
        auto hashing = hashFilePrefix(file, size);
        const std::shared_ptr<Sha256> whole = co_await std::move(hashing);
        if (!whole) {
            throw FileSystemError(QStringLiteral("Cannot read the file."), file);
        }
        digest = whole->hexSoFar();
    }
    // Only the last path part is offered, with backslashes counted as separators on every
    // platform: "C:\docs\a.txt" gives "a.txt", and so does "/docs/a.txt".
    const QString fileName = QString(file).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);

    Json offer = Json::object();
    offer["sender"] = identity.toJson();
    if (const auto endpoint = _cleanEndpoint(senderEndpoint)) {
        offer["senderEndpoint"] = jsonString(*endpoint);
    }
    offer["taskId"] = jsonString(taskId);
    offer["fileName"] = jsonString(fileName);
    offer["size"] = size;
    if (messageKind) {
        offer["messageType"] = jsonString(toText(*messageKind));
    }
    if (!imageNote.isEmpty()) {
        offer["imageNote"] = jsonString(imageNote);
    }
    if (group) {
        offer["group"] = group->toJson();
    }
    if (placement) {
        offer["relativePath"] = jsonString(placement->relativePath);
        offer["batchId"] = jsonString(placement->batchId);
    }
    if (!digest.isEmpty()) {
        offer["sha256"] = digest.toStdString();
    }
    offer["sentAt"] = jsonString(DateTime::now().toText());

    const QUrl offerUrl = device.uri(QStringLiteral("/transfer/offer"));
    // The offer waits with limits.offer, not with the reply limit that messages use.
    HttpClientRequest offerRequest = jsonPost(offerUrl, offer, limits, limits.offer);
    offerRequest.tls = tls;
    offerRequest.keepConnection = true;
    QCoro::Task<HttpClientResponse> offering = performHttpRequest(std::move(offerRequest));
    const HttpClientResponse offerResponse = co_await std::move(offering);
    const QString offerBody = decodeUtf8Strict(offerResponse.body);
    if (!succeeded(offerResponse)) {
        // Status 409 is the receiver's refusal and gets its own exception, so callers can tell it
        // from a failed request.
        if (offerResponse.status == 409) {
            throw FileTransferRejectedException();
        }
        throw HttpError(QStringLiteral("Transfer offer failed with HTTP ") + QString::number(offerResponse.status) +
                            QStringLiteral(": ") + offerBody,
                        offerResponse.status, offerUrl.toString());
    }
    const Json answer = parseJsonObject(offerBody.toUtf8());
    const auto status = answer.find("status");
    // A 2xx status alone is not consent. Unless the answer's status is the string "accepted", the
    // transfer counts as rejected and no file bytes are sent.
    if (status == answer.end() || !status->is_string() || status->get<std::string>() != "accepted") {
        throw FileTransferRejectedException();
    }

    // Only the rest, when the receiver holds this file's start; a start that differs (changed
    // there, or another file) is sent again in full.
    qint64 start = 0;
    const auto resumeOffset = answer.find("resumeOffset");
    const auto resumeDigest = answer.find("resumeSha256");
    // Resuming needs both fields with the right types; an answer without them simply leads to a
    // full upload.
    if (!digest.isEmpty() && resumeOffset != answer.end() && resumeOffset->is_number_integer() &&
        resumeDigest != answer.end() && resumeDigest->is_string()) {
        const qint64 offset = resumeOffset->get<qint64>();
        // The offset must fall inside the file. For a size of 1000, 400 is looked at further,
        // while 0, 1000 and 1200 leave the start at 0.
        if (offset > 0 && offset < size) {
            auto hashing = hashFilePrefix(file, offset);
            const std::shared_ptr<Sha256> held = co_await std::move(hashing);
            // The receiver's digest is compared with one taken over the same number of local
            // bytes. A local read failure here does not end the call either; the start stays 0.
            if (held && held->hexSoFar().toStdString() == resumeDigest->get<std::string>()) {
                start = offset;
            }
        }
    }
    HttpClientRequest upload;
    upload.method = "PUT";
    // The task id links these bytes to the accepted offer. It is escaped so that a slash in it
    // cannot split the path.
    upload.url = device.uri(QStringLiteral("/transfer/upload/") + QString::fromLatin1(QUrl::toPercentEncoding(taskId)));
    upload.headers = {{"Content-Type", "application/octet-stream"}};
    if (start > 0) {
        // The last position is inclusive, hence size - 1: resuming a file of 1000 bytes at 400
        // sends "bytes 400-999/1000" and uploads the remaining 600. A full upload carries no such
        // header.
        upload.headers.append(
            {"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(start).arg(size - 1).arg(size).toLatin1()});
    }
    upload.uploadFilePath = file;
    upload.uploadOffset = start;
    upload.uploadSize = size - start;
    if (onProgress) {
        // The request counts only its own bytes. Adding the start reports progress on the whole
        // file: 100 bytes sent after a start of 400 are reported as 500.
        upload.onUploadProgress = [start, onProgress = std::move(onProgress)](qint64 sent) {
            onProgress(start + sent);
        };
    }
    upload.connectTimeout = limits.connect;
    upload.idleTimeout = limits.upload;
    upload.tls = tls;
    upload.keepConnection = true;
    // Copied before the request is moved away, for the error below.
    const QUrl uploadUrl = upload.url;
    const HttpClientResponse uploadResponse = co_await performHttpRequest(std::move(upload));
    if (!succeeded(uploadResponse)) {
        throw HttpError(QStringLiteral("File upload failed with HTTP ") + statusAndBody(uploadResponse),
                        uploadResponse.status, uploadUrl.toString());
    }
}

}  // namespace tavvel
