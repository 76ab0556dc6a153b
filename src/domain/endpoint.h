#pragma once
// Where a peer's HTTP server listens, as typed by a user or carried by a peer.

#include <QString>
#include <QUrl>

#include <optional>

namespace tavvel {

struct Endpoint {
    QString scheme;  // "http" or "https"
    QString host;    // without brackets for IPv6 addresses
    int port = 0;

    // scheme://host:port followed by `path` (already percent-encoded where needed).
    QUrl url(const QString &path = QString()) const;
    // "host:port" (IPv6 hosts in brackets).
    QString hostAndPort() const;
    bool operator==(const Endpoint &) const = default;
};

// Reads "host:port" or "http(s)://host:port[/anything]"; without "://" the scheme is http.
// The port must be written; schemes other than http and https are refused. Throws FormatError:
//  - "Enter an IP address and port." for empty text,
//  - the URL parser's message for a malformed URL,
//  - "Use the format IP:port, for example 192.168.1.8:45123." for no host, no port or
//    another scheme.
Endpoint parseEndpoint(const QString &text);
// The same rule; nothing instead of an error.
std::optional<Endpoint> tryParseEndpoint(const QString &text);

// True when `url` carries a port, or when `text` literally holds the URL's host, ":" and the
// scheme's default port (80 http, 443 https, 0 otherwise), so a typed default port counts.
bool hasExplicitPort(const QUrl &url, const QString &text);

}  // namespace tavvel
