// Connection codes as a user pastes or scans them: decodeOffer never throws, and an offer it
// reads survives being written as a code and read again.

#include "domain/connection_payload.h"
#include "fuzz_support.h"

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace tavvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<ConnectionOffer> offer;
    try {
        offer = ConnectionPayload::decodeOffer(text);
    } catch (...) {
        fuzz::finding("decodeOffer threw");
    }
    if (!offer) {
        return 0;
    }
    try {
        (void)offer->toRemoteDevice();
        (void)ConnectionOffer::fromJson(offer->toJson());
    } catch (...) {
        fuzz::finding("a decoded offer could not be turned into a device or JSON and back");
    }
    if (offer->endpoint || offer->room) {
        const auto again = ConnectionPayload::decodeOffer(ConnectionPayload::encodeOffer(*offer));
        if (!again || !(*again == *offer)) {
            fuzz::finding("a decoded offer changed when written as a code and read again");
        }
    }
    return 0;
}
