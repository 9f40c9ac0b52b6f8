#pragma once

#include <cstdint>
#include <string_view>

namespace norvane::web {

// What to send for a Range header on a body of `size` bytes (RFC 9110, section 14):
// the whole body (no header, a unit other than bytes, a header that does not parse, or several
// ranges, which are answered whole rather than as multipart/byteranges), one part of it (206),
// or nothing (416: no range overlaps the body).
struct RangeAnswer {
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;   // with `part`: the first byte sent
  std::uint64_t length = 0;  // with `part`: how many bytes from it
};

RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace norvane::web
