#pragma once
// The process's limit on open descriptors. Every connection a peer opens costs one, so the
// executables raise the limit at start instead of living with the usual default of 1,024.

#include <cstdint>

namespace tavvel {

// Raises the soft limit on open descriptors as far as the hard limit allows; returns the soft
// limit in force afterwards (see openFileLimit).
std::int64_t raiseOpenFileLimit();

// The soft limit on open descriptors in force; -1 when there is none or it is unknown.
std::int64_t openFileLimit();

}  // namespace tavvel
