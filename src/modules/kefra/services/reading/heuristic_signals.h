#pragma once

#include <string>
#include <string_view>

namespace norvane::kefra {

// The dominant currency code, "EUR", "USD" or "GBP", by counting "$"/"USD", "£"/"GBP" and
// "€"/"EUR" (case-sensitive). Only a strictly larger count beats EUR, and USD beats GBP on a tie,
// so a text without any marker is EUR.
std::string detect_currency(std::string_view text);

// True when a credit-note word occurs anywhere, even inside a longer word ("abono", "factura
// rectificativa", "nota de crédito", "credit note", "Gutschrift", "avoir", ...). It only flags:
// signs of amounts are left as they are.
bool detect_credit_note(std::string_view text);

}  // namespace norvane::kefra
