#pragma once
// The offers of a flood: a chat picture, taken without asking, from a forged sender that
// also names an address, so each offer adds a held transfer and a device.

#include "../../integration/http/local_http_server_fixture.h"
#include "domain/json.h"

#include <memory>
#include <string>
#include <vector>

namespace tavvel::test {

inline Json forgedPictureOffer(int n) {
    return Json{{"sender", Json{{"id", "forged-" + std::to_string(n)},
                                {"name", "Forged " + std::to_string(n)},
                                {"platform", "linux"},
                                {"publicKey", std::string(64, 'c')},
                                {"createdAt", "2024-01-01T00:00:00.000"}}},
                {"senderEndpoint", "127.0.0." + std::to_string(2 + n % 200) + ":9"},
                {"taskId", "flood-" + std::to_string(n)},
                {"fileName", "a.jpg"},
                {"size", 1000},
                {"messageType", "image"},
                {"sentAt", "2024-01-01T00:00:00"}};
}

// The flood comes from this many hosts (127.0.1.1 and on): one address alone is held to its own
// share of the waiting offers, so only many of them reach the bound of everyone together.
inline constexpr int kFloodAddresses = 20;

// One kept-alive connection from each flooding host; offer n goes out on connection n mod count.
class FloodConnections {
public:
    explicit FloodConnections(int port) {
        for (int i = 1; i <= kFloodAddresses; ++i) {
            m_connections.push_back(
                std::make_unique<RawConnection>(port, QHostAddress(QStringLiteral("127.0.1.%1").arg(i))));
        }
    }
    RawConnection &forOffer(int n) { return *m_connections[size_t(n % kFloodAddresses)]; }

private:
    std::vector<std::unique_ptr<RawConnection>> m_connections;
};

}  // namespace tavvel::test
