#include "infrastructure/http/transfer_client.h"

#include "domain/endpoint.h"
#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/http/http_client.h"

#include <QFileInfo>

namespace tavvel {

namespace {

const QByteArray kJsonContentType = QByteArrayLiteral("application/json");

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

QString statusAndBody(const HttpClientResponse &response) {
    return QString::number(response.status) + QStringLiteral(": ") + decodeUtf8Strict(response.body);
}

bool succeeded(const HttpClientResponse &response) { return response.status >= 200 && response.status <= 299; }

}  // namespace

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

QCoro::Task<RemoteDevice> TransferClient::fetchIdentity(QString endpoint) const {
    const Endpoint parsed = parseEndpoint(endpoint);
    HttpClientRequest request;
    request.url = parsed.url(QStringLiteral("/identity"));
    request.connectTimeout = m_limits.connect;
    request.idleTimeout = m_limits.reply;
    const QUrl url = request.url;
    const HttpClientResponse response = co_await performHttpRequest(std::move(request));

    const QString body = decodeUtf8Strict(response.body);
    if (!succeeded(response)) {
        throw HttpError(QStringLiteral("Identity lookup failed with HTTP ") + QString::number(response.status) +
                            QStringLiteral(": ") + body,
                        response.status, url.toString());
    }
    const DeviceIdentity identity = DeviceIdentity::fromJson(parseJsonObject(body.toUtf8()));

    RemoteDevice device;
    device.id = identity.id;
    device.name = identity.name;
    device.platform = identity.platform;
    device.publicKey = identity.publicKey;
    device.avatarEmoji = identity.avatarEmoji;
    device.host = parsed.host;
    device.port = parsed.port;
    device.scheme = parsed.scheme;
    device.lastSeenAt = DateTime::now();
    device.discovered = false;
    co_return device;
}

QCoro::Task<void> TransferClient::sendMessage(RemoteDevice device, QString content, MessageKind kind,
                                              DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                              std::optional<GroupConversation> group) const {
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

    const QUrl url = device.uri(QStringLiteral("/message"));
    QCoro::Task<HttpClientResponse> posting = performHttpRequest(jsonPost(url, body, m_limits, m_limits.reply));
    const HttpClientResponse response = co_await std::move(posting);
    if (!succeeded(response)) {
        throw HttpError(QStringLiteral("Message failed with HTTP ") + statusAndBody(response), response.status,
                        url.toString());
    }
}

QCoro::Task<void> TransferClient::sendFile(RemoteDevice device, QString file, std::function<void(qint64)> onProgress,
                                           DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                           QString taskId, std::optional<GroupConversation> group, QString imageNote,
                                           std::optional<MessageKind> messageKind) const {
    const Limits limits = m_limits;  // the client may be gone when the offer is answered
    const QFileInfo info(file);
    if (!info.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot retrieve length of file"), file);
    }
    const qint64 size = info.size();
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
    offer["sentAt"] = jsonString(DateTime::now().toText());

    const QUrl offerUrl = device.uri(QStringLiteral("/transfer/offer"));
    QCoro::Task<HttpClientResponse> offering = performHttpRequest(jsonPost(offerUrl, offer, limits, limits.offer));
    const HttpClientResponse offerResponse = co_await std::move(offering);
    const QString offerBody = decodeUtf8Strict(offerResponse.body);
    if (!succeeded(offerResponse)) {
        if (offerResponse.status == 409) {
            throw FileTransferRejectedException();
        }
        throw HttpError(QStringLiteral("Transfer offer failed with HTTP ") + QString::number(offerResponse.status) +
                            QStringLiteral(": ") + offerBody,
                        offerResponse.status, offerUrl.toString());
    }
    const Json answer = parseJsonObject(offerBody.toUtf8());
    const auto status = answer.find("status");
    if (status == answer.end() || !status->is_string() || status->get<std::string>() != "accepted") {
        throw FileTransferRejectedException();
    }

    HttpClientRequest upload;
    upload.method = "PUT";
    upload.url = device.uri(QStringLiteral("/transfer/upload/") + QString::fromLatin1(QUrl::toPercentEncoding(taskId)));
    upload.headers = {{"Content-Type", "application/octet-stream"}};
    upload.uploadFilePath = file;
    upload.uploadSize = size;
    upload.onUploadProgress = std::move(onProgress);
    upload.connectTimeout = limits.connect;
    upload.idleTimeout = limits.upload;
    const QUrl uploadUrl = upload.url;
    const HttpClientResponse uploadResponse = co_await performHttpRequest(std::move(upload));
    if (!succeeded(uploadResponse)) {
        throw HttpError(QStringLiteral("File upload failed with HTTP ") + statusAndBody(uploadResponse),
                        uploadResponse.status, uploadUrl.toString());
    }
}

}  // namespace tavvel
