#pragma once

#include <cstddef>
#include <string>

namespace norvane {

// `bytes` bytes from the system's cryptographic random source, as lower-case hex: for ids that
// must not be guessed (jobs, keys) and names that must not collide (temporary files). Throws
// when the source fails.
std::string random_hex(std::size_t bytes);

}  // namespace norvane
