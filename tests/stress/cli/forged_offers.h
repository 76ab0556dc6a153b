#pragma once
// The offers of a flood: a chat picture, taken without asking, from a forged sender that
// also names an address, so each offer adds a held transfer and a device.

#include "domain/json.h"

#include <string>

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

}  // namespace tavvel::test
