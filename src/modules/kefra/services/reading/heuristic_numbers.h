#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/decimal.h"

namespace norvane::kefra {

// Which character a document writes before the cents: "1.234,56" (comma) or "1,234.56" (point).
enum class DecimalMark { kComma, kPoint };

// The mark most of the text's figures use, counting only figures whose reading is certain (two
// digits after a single kind of separator, or both kinds). A tie, or no figure at all, is a comma:
// the rules are tuned for Spanish invoices.
DecimalMark decimal_mark_of(std::string_view text);

// A money figure found in a line: where it stands and what it is worth.
struct AmountToken {
  size_t start = 0;
  size_t end = 0;
  Decimal value;
};

// Every figure with two decimals in the text, in either notation ("1.234,56", "1,234.56", "12,99",
// "12.99"). Only whole figures count: "1,810.80" is never read as "1,81", a date "21.03.24" is no
// figure, and a rate ("21,00 %") is left out. The sign is not read: credit notes keep their
// figures positive and are flagged separately.
std::vector<AmountToken> amount_tokens(std::string_view text);

// A figure in either notation, as amount_tokens() reads it: the separator before the last two
// digits is the decimal one, every other separator groups thousands. Nullopt for anything else.
std::optional<Decimal> read_amount(std::string_view figure);

}  // namespace norvane::kefra
