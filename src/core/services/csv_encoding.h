#pragma once

#include <string>
#include <string_view>

namespace norvane {

// Turns the bytes of a text file of unknown origin into UTF-8:
// - a UTF-8 byte-order mark is dropped and the rest read as UTF-8 (invalid bytes become U+FFFD);
// - a UTF-16 byte-order mark (either order) selects UTF-16, as spreadsheet programs write their
//   "Unicode text";
// - otherwise valid UTF-8 stays as it is, and anything else is read as Windows-1252, the
//   encoding of older Spanish bank exports (its five unassigned bytes read as Latin-1).
std::string decode_text_file(std::string_view bytes);

// The Windows-1252 reading of single-byte text, as UTF-8.
std::string windows1252_to_utf8(std::string_view bytes);

// UTF-16 (little- or big-endian, without its byte-order mark) as UTF-8; unpaired surrogates and
// a dangling odd byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

// Appends the UTF-8 encoding of a code point (invalid code points as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace norvane
