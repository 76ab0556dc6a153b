// Broadcast announcements from anyone on the network: the reader never throws.

#include "fuzz_support.h"
#include "infrastructure/discovery/mdns_discovery_service.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace tavvel {
// The service's own friend hook, here giving the fuzzer the datagram reader.
struct MdnsDiscoveryServiceProbe {
    static std::optional<RemoteDevice> decode(const QByteArray &datagram) {
        static const DateTime seenAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
        return MdnsDiscoveryService::_decodeBroadcastAnnouncement(datagram, QStringLiteral("192.168.1.20"), seenAt);
    }
};
}  // namespace tavvel

using namespace tavvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto device = MdnsDiscoveryServiceProbe::decode(datagram);
        if (device && (device->host != QLatin1String("192.168.1.20") || !device->discovered)) {
            fuzz::finding("an announcement chose its own host or is not marked discovered");
        }
    } catch (...) {
        fuzz::finding("the announcement reader threw");
    }
    return 0;
}
