#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`.
Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits: the signature a preview hands out and its
// apply compares.
std::string sha256_hex(std::string_view bytes);

}  // namespace norvane::crypto
