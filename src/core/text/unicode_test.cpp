/*
 * Checks the UTF-8 helpers against literal strings, with escapes where the exact bytes matter.
 * Malformed input is covered twice: trim() must leave it alone, while the converting functions
 * must repair it. Lengths are expected in code points, not bytes.
 */
#include "core/text/unicode.h"

#include <gtest/gtest.h>

namespace norvane::text {
namespace {

TEST(Unicode, UpperCaseUsesFullMappings) {
  EXPECT_EQ(to_upper("acme s.l."), "ACME S.L.");
  EXPECT_EQ(to_upper("niño straße"), "NIÑO STRASSE");
  EXPECT_EQ(to_upper("compañía"), "COMPAÑÍA");
}

TEST(Unicode, FoldCaseMakesCaseVariantsEqual) {
  EXPECT_EQ(fold_case("EMITIDA"), fold_case("emitida"));
  EXPECT_EQ(fold_case("STRASSE"), fold_case("Straße"));
  EXPECT_EQ(fold_case("ÁRBOL"), fold_case("árbol"));
}

TEST(Unicode, NfkdDecomposesCompatibilityForms) {
  EXPECT_EQ(nfkd("ﬁ"), "fi");
  // CC 81 is U+0301, the combining acute accent.
  EXPECT_EQ(nfkd("é"), "e\xcc\x81");
}

TEST(Unicode, TrimRemovesUnicodeSpaceOnly) {
  EXPECT_EQ(trim("\xc2\xa0 ACME\t\n"), "ACME");
  // U+3000 in front and U+2003 behind are removed; the inner space stays.
  EXPECT_EQ(trim("\xe3\x80\x80x y\xe2\x80\x83"), "x y");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // The stray byte survives because trim() only slices its input.
  EXPECT_EQ(trim(" a\xff "), "a\xff");
}

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_TRUE(is_valid_utf8("año"));
  EXPECT_FALSE(is_valid_utf8("a\xffz"));
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
  // The text ends in a lead byte without its continuation.
  EXPECT_TRUE(is_valid_utf8(to_upper("a\xc3")));
}

TEST(Unicode, CountsAndDigits) {
  EXPECT_EQ(code_point_count("año"), 3u);
  EXPECT_EQ(first_code_points("añob", 2), "añ");
  EXPECT_EQ(first_code_points("año", 9), "año");
  EXPECT_EQ(first_code_points("año", 0), "");
  EXPECT_EQ(ascii_digits("١٢٣,٤٥ €"), "123,45 €");
  EXPECT_EQ(ascii_digits("１２"), "12");
}

}  // namespace
}  // namespace norvane::text
