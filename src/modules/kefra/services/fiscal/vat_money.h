#pragma once

#include <optional>
#include <string>

#include "core/decimal.h"
#include "core/migrations/base_vat_split.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// Money rules of the registers. Rates are percentages (21.00 = 21 %); every result is rounded
// half up to cents, away from zero for negative amounts.

inline const Decimal kDefaultVatRate = Decimal::from_cents(2100);

using migrations::BaseVat;
using migrations::derive_from_total;

// The supplier charges no Spanish VAT under these regimes.
bool is_zero_rate_regime(const std::optional<std::string>& regime);

// The rate the supplier charged: 0 under a zero-rate regime, else the row's rate, else 21.
Decimal effective_vat_rate(const std::optional<Decimal>& rate,
                           const std::optional<std::string>& regime);
// The Spanish rate a self-assessed purchase would have carried: 0 outside the zero-rate
// regimes; inside them the row's rate (always the user's choice there), else 21.
Decimal notional_vat_rate(const std::optional<Decimal>& rate,
                          const std::optional<std::string>& regime);
// The VAT the buyer declares for a reverse-charge or intra-Community purchase. Worked out for the
// export only: the stored VAT stays 0 so that base + VAT = total keeps holding.
Decimal self_charged_vat(Decimal base, const std::optional<Decimal>& rate,
                         const std::optional<std::string>& regime);
// The total split into base and VAT by the effective rate; base + VAT equals the total exactly.
BaseVat base_vat_from_total(Decimal total, const std::optional<Decimal>& rate,
                            const std::optional<std::string>& regime);

// IRPF, surcharge, disbursements or a supplement is part of the total, so the total minus one
// half is not the other half.
bool total_has_adjustments(const Movement& m);
// Fills a missing base and/or VAT from the total without touching what is there; true when it
// set anything.
bool backfill_base_vat(Movement& m);
// Overwrites base and VAT with the split of the total by the effective rate (after the user
// edited the rate); true when there was a total to split.
bool recompute_base_vat_from_rate(Movement& m);

// base × pct ÷ 100; none when either is missing.
std::optional<Decimal> amount_from_pct(const std::optional<Decimal>& base,
                                       const std::optional<Decimal>& pct);
// amount ÷ base × 100; none when either is missing or the base is zero.
std::optional<Decimal> pct_from_amount(const std::optional<Decimal>& amount,
                                       const std::optional<Decimal>& base);

}  // namespace norvane::kefra
