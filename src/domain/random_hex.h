#pragma once

#include <QString>

namespace tavvel {

// `byteCount` bytes from the system's cryptographically secure source, each written as two
// lowercase hexadecimal digits, in order, without separators.
QString randomHex(int byteCount);

}  // namespace tavvel
