// Multicast DNS datagrams from anyone on the network: the reader never throws.

#include "fuzz_support.h"
#include "infrastructure/discovery/mdns_codec.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace tavvel;

// Both readers get every packet, whatever the first one answers, so a packet that is no query
// still reaches the decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray packet(reinterpret_cast<const char *>(data), qsizetype(size));
    // A fixed time instead of the clock, so the same input gives the same result on every run.
    static const DateTime seenAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    try {
        (void)MdnsCodec::isPtrQueryForService(packet);
        const auto device = MdnsCodec::decodeDeviceAnnouncement(packet, QStringLiteral("192.168.1.20"), seenAt);
        if (device && !device->discovered) {
            fuzz::finding("a device read from the network is not marked discovered");
        }
    } catch (...) {
        fuzz::finding("the mDNS reader threw");
    }
    return 0;
}
