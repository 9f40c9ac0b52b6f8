/*
 * Converts text in several encodings to UTF-8. decode_text_file picks the reading from the
 * byte-order mark or, without one, from whether the bytes are valid UTF-8. The two converters turn
 * their input into code points and pass them to append_utf8, which replaces the ones UTF-8 can't
 * represent; only ASCII bytes of Windows-1252 are copied directly.
 */
#include "core/services/csv_encoding.h"

#include <array>
#include <cstdint>

#include "core/text/unicode.h"

namespace norvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F; the unassigned ones keep their Latin-1 (C1 control) value.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  // substr clamps the length, so input shorter than the prefix compares unequal instead of reading
  // past the end.
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, the euro sign, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    // char may be signed, and bytes from 0x80 up would then be negative and pass the first test.
    const auto byte = static_cast<uint8_t>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else if (byte < 0xA0) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      // From 0xA0 up the byte equals its code point: 0xF1 is U+00F1, ñ.
      append_utf8(out, byte);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](size_t i) -> char32_t {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      const char32_t low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. If the second unit is no low
        // surrogate, i stays on it and the next round decodes it by itself.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, unit);  // a lone surrogate becomes U+FFFD there
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_text_file(std::string_view bytes) {
  // The marks are tested first because this one is itself valid UTF-8 and would otherwise stay in
  // the text. Windows-1252 comes last, since it accepts any bytes.
  if (starts_with(bytes, "\xEF\xBB\xBF")) return text::to_valid_utf8(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), true);
  if (starts_with(bytes, "\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), false);
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return windows1252_to_utf8(bytes);
}

}  // namespace norvane
