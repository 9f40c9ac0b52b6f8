#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::text {

// Unicode helpers over UTF-8 text. Invalid byte sequences are read as U+FFFD by the functions
// that transform text (ICU's conversion), so their output is always valid UTF-8.

// Full upper-case mapping, locale independent ("straße" -> "STRASSE").
std::string to_upper(std::string_view utf8);
// Full case folding, for caseless comparison ("Straße" and "STRASSE" fold alike).
std::string fold_case(std::string_view utf8);
// Compatibility decomposition (NFKD): "ﬁ" -> "fi", "é" -> "e" + combining acute.
std::string nfkd(std::string_view utf8);

// The text with every invalid UTF-8 sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Leading and trailing white space removed, where white space is every code point that Python's
// str.isspace() accepts (ASCII blanks and controls 0x1C-0x1F, NEL, NBSP, the Unicode spaces and
// line and paragraph separators).
std::string_view trim(std::string_view utf8);
bool is_space(char32_t c);

// Number of code points (a stray byte counts as one).
size_t code_point_count(std::string_view utf8);
// The first `n` code points (all of the text when it is shorter): cuts text to a column
// length counted in characters without splitting a character.
std::string_view first_code_points(std::string_view utf8, size_t n);

// Every Unicode decimal digit (general category Nd, such as "٣" or "３") replaced by its ASCII
// digit; other characters unchanged.
std::string ascii_digits(std::string_view utf8);

}  // namespace norvane::text
