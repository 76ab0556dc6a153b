/*
 * Turns typed or received address text into an Endpoint and back into URLs and display text.
 * parseEndpoint completes the text, lets QUrl split it, then accepts it only with a web scheme, a
 * host and a written port. defaultPort serves both that port check and the final port value, so
 * the two agree.
 */
#include "domain/endpoint.h"

#include "domain/errors.h"

namespace tavvel {

namespace {

int defaultPort(const QString &scheme) {
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    return 0;
}

}  // namespace

QUrl Endpoint::url(const QString &path) const {
    QUrl result;
    result.setScheme(scheme);
    result.setHost(host);
    result.setPort(port);
    if (!path.isEmpty()) {
        result.setPath(path, QUrl::TolerantMode);
    }
    return result;
}

QString Endpoint::hostAndPort() const {
    // A colon in the host marks an IPv6 address; brackets keep its colons apart from the port's:
    // "::1" with 8080 gives "[::1]:8080".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

bool hasExplicitPort(const QUrl &url, const QString &text) {
    if (url.port() != -1) {
        return true;
    }
    const int port = defaultPort(url.scheme());
    return text.contains(url.host() + QLatin1Char(':') + QString::number(port));
}

Endpoint parseEndpoint(const QString &text) {
    QString candidate = text.trimmed();
    if (candidate.isEmpty()) {
        throw FormatError(QStringLiteral("Enter an IP address and port."));
    }
    // Without a scheme, QUrl would take the name in "office:8080" for the scheme and leave no
    // host.
    if (!candidate.contains(QLatin1String("://"))) {
        candidate.prepend(QLatin1String("http://"));
    }
    const QUrl url(candidate, QUrl::TolerantMode);
    if (!url.isValid()) {
        throw FormatError(url.errorString());
    }
    // Peers are reached over HTTP only; any other scheme would let outside text pick what the
    // client does (e.g. read or write local files).
    const bool webScheme = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!webScheme || url.host().isEmpty() || !hasExplicitPort(url, candidate)) {
        throw FormatError(QStringLiteral("Use the format IP:port, for example 192.168.1.8:45123."));
    }
    return Endpoint{url.scheme(), url.host(), url.port(defaultPort(url.scheme()))};
}

std::optional<Endpoint> tryParseEndpoint(const QString &text) {
    // Only FormatError means "not an endpoint"; other exceptions still reach the caller.
    try {
        return parseEndpoint(text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

}  // namespace tavvel
