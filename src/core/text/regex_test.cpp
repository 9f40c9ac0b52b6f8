/*
 * Exercises Regex and RegexMatch on literal patterns: options, capture offsets, empty matches,
 * malformed bytes and the limits on backtracking. Offsets are checked in bytes, because spans
 * index the UTF-8 subject directly. The tests share no state, and each compiles its own patterns.
 */
#include "core/text/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane::text {
namespace {

TEST(Regex, SearchGivesGroupsAndOffsets) {
  const Regex total(R"((?:^|\n)\s*total\s*[:\s]+(\d{1,3}(?:\.\d{3})*,\d{2}))",
                    kCaseless | kMultiline);
  // Group 1 takes "1", then ".210" as a thousands block, then ",00". The match ends right after
  // that, so the later search from m->end() sees only " €\n".
  const std::string text = "Base 1.000,00\nTOTAL: 1.210,00 €\n";
  auto m = total.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "1.210,00");
  EXPECT_EQ(text.substr(m->start(1), m->end(1) - m->start(1)), "1.210,00");
  EXPECT_FALSE(total.search(text, m->end()));
}

TEST(Regex, UnicodeClassesAndCaseFolding) {
  // \d and \w are Unicode-aware; caseless matching folds non-ASCII letters.
  EXPECT_TRUE(Regex(R"(^\d+$)").contains("١٢٣"));
  EXPECT_TRUE(Regex(R"(^\w+$)").contains("Ñandú"));
  EXPECT_TRUE(Regex("emisión", kCaseless).contains("FECHA DE EMISIÓN"));
  EXPECT_FALSE(Regex("emisión").contains("EMISIÓN"));
  // \b sees accented letters as word characters.
  EXPECT_FALSE(Regex(R"(\bEUR\b)").contains("ÉEUR"));
}

TEST(Regex, FlagsChangeLineAndDotBehaviour) {
  const std::string text = "a\nb";
  EXPECT_FALSE(Regex("^b").contains(text));
  EXPECT_TRUE(Regex("^b", kMultiline).contains(text));
  EXPECT_FALSE(Regex("a.b").contains(text));
  EXPECT_TRUE(Regex("a.b", kDotAll).contains(text));
}

TEST(Regex, FindAllIsLeftToRightAndAdvancesOverEmptyMatches) {
  const Regex amount(R"(\d+,\d{2})");
  auto all = amount.find_all("1,00 x 22,50 y 333,33");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].group(), "1,00");
  EXPECT_EQ(all[2].group(), "333,33");

  // An empty-capable pattern matches at every position once, like other engines.
  EXPECT_EQ(Regex("x*").count("aé"), 3u);
  // Empty matches at offsets 0, 1 and 2 each insert a dash, and the characters between them are
  // kept.
  EXPECT_EQ(Regex("x*").replace_all("ab", "-"), "-a-b-");
}

TEST(Regex, UnsetGroupIsEmptyAndNotMatched) {
  // The temporary Regex is gone after this statement, but the match keeps its own spans and views
  // a string literal.
  auto m = Regex("(a)|(b)").search("b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->matched(1));
  EXPECT_TRUE(m->group(1).empty());
  EXPECT_EQ(m->group(2), "b");
}

TEST(Regex, InvalidUtf8SubjectDoesNotStopTheSearch) {
  // 0xC3 needs a continuation byte and 0x28 is not one, so the second amount also follows a
  // malformed sequence.
  const std::string text = std::string("\xff\xfe total 12,00 \xc3") + "\x28 99,99";
  auto all = Regex(R"(\d+,\d{2})").find_all(text);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].group(), "99,99");
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch) {
  // A run of n letters can be split among the nested groups in 2^(n-1) ways, and the final "!"
  // makes each one fail.
  const Regex evil("^(a+)+$");
  const std::string text = std::string(5000, 'a') + "!";
  EXPECT_FALSE(evil.search(text));
  EXPECT_TRUE(evil.find_all(text).empty());
}

TEST(Regex, BadPatternThrows) {
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace norvane::text
