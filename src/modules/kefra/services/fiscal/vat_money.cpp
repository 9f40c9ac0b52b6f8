#include "modules/kefra/services/fiscal/vat_money.h"

namespace norvane::kefra {

bool is_zero_rate_regime(const std::optional<std::string>& regime) {
  return regime && (*regime == "adq_intracomunitaria" || *regime == "inversion_sujeto_pasivo");
}

Decimal effective_vat_rate(const std::optional<Decimal>& rate,
                           const std::optional<std::string>& regime) {
  if (is_zero_rate_regime(regime)) return Decimal();
  return rate.value_or(kDefaultVatRate);
}

Decimal notional_vat_rate(const std::optional<Decimal>& rate,
                          const std::optional<std::string>& regime) {
  if (!is_zero_rate_regime(regime)) return Decimal();
  return rate.value_or(kDefaultVatRate);
}

Decimal self_charged_vat(Decimal base, const std::optional<Decimal>& rate,
                         const std::optional<std::string>& regime) {
  const Decimal notional = notional_vat_rate(rate, regime);
  if (notional.is_zero()) return Decimal();
  return base.percent(notional);
}

BaseVat base_vat_from_total(Decimal total, const std::optional<Decimal>& rate,
                            const std::optional<std::string>& regime) {
  return migrations::split_total_by_rate(total, effective_vat_rate(rate, regime));
}

bool total_has_adjustments(const Movement& m) {
  for (const auto* part : {&m.irpf_retention, &m.surcharge, &m.total_suplidos, &m.supplement}) {
    if (*part && !(*part)->is_zero()) return true;
  }
  return false;
}

bool backfill_base_vat(Movement& m) {
  migrations::TotalParts parts;
  parts.total = m.total_amount;
  parts.base = m.amount_excl_vat;
  parts.vat = m.vat_amount;
  parts.vat_rate = m.vat_rate;
  parts.vat_regime = m.vat_regime.value_or("");
  parts.has_adjustments = total_has_adjustments(m);
  const auto split = migrations::recover_base_vat(parts);
  if (!split) return false;
  m.amount_excl_vat = split->base;
  m.vat_amount = split->vat;
  return true;
}

bool recompute_base_vat_from_rate(Movement& m) {
  if (!m.total_amount) return false;
  const BaseVat split = base_vat_from_total(*m.total_amount, m.vat_rate, m.vat_regime);
  m.amount_excl_vat = split.base;
  m.vat_amount = split.vat;
  return true;
}

std::optional<Decimal> amount_from_pct(const std::optional<Decimal>& base,
                                       const std::optional<Decimal>& pct) {
  if (!base || !pct) return std::nullopt;
  return base->percent(*pct);
}

std::optional<Decimal> pct_from_amount(const std::optional<Decimal>& amount,
                                       const std::optional<Decimal>& base) {
  if (!amount || !base || base->is_zero()) return std::nullopt;
  return (*amount * 100).divided_by(*base);
}

}  // namespace norvane::kefra
