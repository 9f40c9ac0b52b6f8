#pragma once

#include <optional>
#include <string>

#include "core/decimal.h"

namespace norvane::migrations {

struct BaseVat {
  Decimal base;
  Decimal vat;
};

// The stored halves of an invoice total, as far as they are known.
struct TotalParts {
  std::optional<Decimal> total;
  std::optional<Decimal> base;
  std::optional<Decimal> vat;
  std::optional<Decimal> vat_rate;  // percent; none means the default 21
  std::string vat_regime;
  // IRPF, surcharge, disbursements or a supplement is part of the total, so the total minus one
  // half is not the other half.
  bool has_adjustments = false;
};

// A total split by a VAT rate in percent: base = total ÷ (1 + rate/100) rounded half up to cents
// (away from zero for negatives), VAT the remainder, so the halves always add up to the total.
BaseVat split_total_by_rate(Decimal total, Decimal rate);

// The half missing from a total when the other is known: total − known, or nothing when that
// would have the opposite sign of the total (zero is allowed).
std::optional<Decimal> derive_from_total(Decimal total, Decimal known);

// Both halves once the missing one(s) are recovered from the total; none when the row must be
// left alone (no total, both halves known, extra lines, or a derived half that would have the
// opposite sign of the total).
std::optional<BaseVat> recover_base_vat(const TotalParts& parts);

}  // namespace norvane::migrations
