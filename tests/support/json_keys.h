#pragma once
// The keys of a JSON object in their written order, for tests of what goes into files and onto
// the wire.

#include "domain/json.h"

#include <string>
#include <vector>

namespace tavvel::test {

inline std::vector<std::string> keysOf(const Json &object) {
    std::vector<std::string> keys;
    for (const auto &item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

}  // namespace tavvel::test
