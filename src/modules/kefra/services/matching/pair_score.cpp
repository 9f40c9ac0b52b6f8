/*
 * Decides whether an invoice and a bank row can be one payment, and how strongly. Rows are first
 * reduced to sides holding plain values and text ids; one judging step then tests direction and
 * date, tries the same-currency tier, and falls back to the cross-currency tier where the
 * invoice's currency allows it. Ranking and full scoring both go through that step, so they cannot
 * disagree, and only the full score builds the reason text. The sides and the later scoring must
 * share one similarity object, because the ids belong to it.
 */
#include "modules/kefra/services/matching/pair_score.h"

#include <algorithm>
#include <cstdlib>

#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

constexpr std::string_view kJoin = " · ";

// bank / invoice within the foreign-currency band, compared exactly in cents (no rounded
// quotient: 0.595 must not pass as 0.60).
bool ratio_in_band(Decimal invoice, Decimal bank) {
  // Both bounds are multiplied out by ten times the invoice amount. For 100.00 against 60.00, 6 *
  // 10000 <= 10 * 6000 holds; against 59.99, 60000 <= 59990 fails. A negative invoice amount flips
  // both comparisons, hence the second return, and also rules out a bank amount of the opposite
  // sign. Zero is turned away by the caller.
  const auto a = invoice.cents(), b = bank.cents();
  if (a > 0) return 6 * a <= 10 * b && 10 * b <= 16 * a;
  return 6 * a >= 10 * b && 10 * b >= 16 * a;
}

// What a pair's score rests on: the score itself and the facts its reason tells.
struct Judgement {
  double score = 0;
  bool high = false;
  bool cross = false;  // the cross-currency tier
  std::optional<int> distance;
  bool strong_name = false;
  bool strong_date = false;
};

std::optional<Judgement> same_currency(const InvoiceSide& inv, const BankSide& bank,
                                       std::optional<int> distance, double date_score,
                                       const MatchConfig& config, NameSimilarity& names) {
  if ((inv.amount - bank.amount).abs() > config.amount_tolerance) return std::nullopt;
  const double similarity = names.score(inv.name, bank.reason);
  Judgement out;
  // An unknown distance never counts as high, however well amount and name agree.
  out.high = distance && *distance <= config.auto_confirm_days;
  // The base of 1.0 is what the cross-currency tier lacks: with the same date and name, an equal
  // amount ranks exactly one point higher.
  out.score = 1.0 + date_score + similarity;
  out.distance = distance;
  out.strong_name = similarity >= kNameStrong;
  return out;
}

std::optional<Judgement> cross_currency(const InvoiceSide& inv, const BankSide& bank,
                                        std::optional<int> distance, double date_score,
                                        bool name_required, NameSimilarity& names) {
  if (inv.amount.is_zero() || !ratio_in_band(inv.amount, bank.amount)) return std::nullopt;
  const bool strong_date = distance && *distance <= kDateStrongDays;
  // Below the strong-name mark the exact similarity only matters when the date alone carries
  // the pair (it still adds to the score), so elsewhere the cheaper cut-off ratio will do.
  const bool exact = !name_required && strong_date;
  const double similarity = names.score(inv.name, bank.reason, exact ? 0.0 : kNameStrong);
  const bool strong_name = similarity >= kNameStrong;
  if (name_required ? !strong_name : !(strong_name || strong_date)) return std::nullopt;
  Judgement out;
  out.score = date_score + similarity;
  out.cross = true;
  out.distance = distance;
  out.strong_name = strong_name;
  out.strong_date = strong_date;
  return out;
}

std::optional<Judgement> judge(const InvoiceSide& inv, const BankSide& bank,
                               const MatchConfig& config, NameSimilarity& names) {
  if (inv.emitted != bank.emitted) return std::nullopt;
  std::optional<int> distance;
  // With either date missing the distance stays empty: the window test is skipped, the date adds
  // nothing to the score, and neither the high mark nor a strong date is possible.
  if (inv.day && bank.day) distance = static_cast<int>(std::abs(*inv.day - *bank.day));
  if (distance && *distance > config.date_window_days) return std::nullopt;
  // Falls linearly from 1 on the same day to 0 at the edge of the window: 45 days in a window of
  // 90 gives 0.5.
  const double date_score =
      distance ? 1.0 - static_cast<double>(*distance) / config.date_window_days : 0.0;
  if (inv.currency_kind == CurrencyKind::foreign)
    return cross_currency(inv, bank, distance, date_score, /*name_required=*/false, names);
  // An unrecorded currency gets both tiers in this order, so an amount within tolerance is taken
  // as the same currency and needs no name. Only when the amounts disagree does the stricter
  // cross-currency test apply.
  if (auto same = same_currency(inv, bank, distance, date_score, config, names)) return same;
  // An unrecorded currency is no evidence of euros: a foreign invoice may still pair, but only
  // on the name.
  if (inv.currency_kind == CurrencyKind::euro) return std::nullopt;
  return cross_currency(inv, bank, distance, date_score, /*name_required=*/true, names);
}

std::string reason_of(const Judgement& j, const InvoiceSide& inv) {
  if (!j.cross) {
    std::string out = "Same amount";
    if (j.distance) out += ", " + days_phrase(*j.distance);
    if (j.strong_name) out += std::string(kJoin) + "name matches";
    return out;
  }
  std::string out = inv.currency.empty() ? "Currency not recorded" : inv.currency + " invoice";
  out += std::string(kJoin) + "amount in range";
  if (j.strong_name) out += std::string(kJoin) + "name matches";
  // The distance can be read without a check because strong_date is set only when there is one.
  if (j.strong_date) out += std::string(kJoin) + days_phrase(*j.distance);
  return out;
}

}  // namespace

std::optional<Date> bank_date(const Movement& bank) {
  return bank.value_date ? bank.value_date : bank.transaction_date;
}

namespace {
std::optional<int> days_between(const std::optional<Date>& a, const std::optional<Date>& b) {
  if (!a || !b) return std::nullopt;
  return static_cast<int>(std::abs((a->days() - b->days()).count()));
}
}  // namespace

std::optional<int> date_distance(const Movement& invoice, const Movement& bank) {
  return days_between(invoice.invoice_date, bank_date(bank));
}

std::string days_phrase(int days) {
  return days == 1 ? "1 day apart" : std::to_string(days) + " days apart";
}

std::string invoice_currency_code(const Movement& invoice) {
  return invoice.invoice_currency ? text::to_upper(text::trim(*invoice.invoice_currency))
                                  : std::string();
}

bool sums_in_euros(const Movement& invoice) {
  const std::string code = invoice_currency_code(invoice);
  return code.empty() || code == "EUR";
}

// Taking the extremes of all four values handles signs and small amounts alike. For -100.00 the
// high factor gives the low end, -160.00; for 0.01 with tolerance 0.05 the tolerance is wider than
// the band, giving -0.04 to 0.06.
AmountWindow amount_window(Decimal a, Decimal tolerance) {
  const Decimal values[] = {a - tolerance, a + tolerance, a.times(kFxBandLow),
                            a.times(kFxBandHigh)};
  return {*std::min_element(std::begin(values), std::end(values)),
          *std::max_element(std::begin(values), std::end(values))};
}

namespace {
std::optional<long> day_number(const std::optional<Date>& date) {
  if (!date) return std::nullopt;
  return static_cast<long>(date->days().time_since_epoch().count());
}
}  // namespace

// The amount is dereferenced unchecked, so callers filter out null amounts first. The side keeps a
// pointer to the movement, which must therefore outlive it.
InvoiceSide invoice_side(const Movement& invoice, NameSimilarity& names) {
  std::string currency = invoice_currency_code(invoice);
  const CurrencyKind kind = currency.empty()    ? CurrencyKind::unrecorded
                            : currency == "EUR" ? CurrencyKind::euro
                                                : CurrencyKind::foreign;
  // The kind was worked out above, before the currency string is moved away here.
  return {&invoice,
          invoice.id,
          *invoice.amount,
          day_number(invoice.invoice_date),
          invoice.direction == kEmitted,
          std::move(currency),
          kind,
          names.name_id(invoice.company_name)};
}

// The day comes from bank_date, so a row with no value date is placed by its transaction date.
BankSide bank_side(const Movement& bank, NameSimilarity& names) {
  return {&bank,
          bank.id,
          *bank.amount,
          day_number(bank_date(bank)),
          bank.direction == kEmitted,
          names.reason_id(bank.reason)};
}

AmountWindow InvoiceSide::window(Decimal tolerance) const {
  if (currency_kind == CurrencyKind::euro) return {amount - tolerance, amount + tolerance};
  return amount_window(amount, tolerance);
}

std::optional<PairRank> pair_rank(const InvoiceSide& invoice, const BankSide& bank,
                                  const MatchConfig& config, NameSimilarity& names) {
  const auto j = judge(invoice, bank, config, names);
  if (!j) return std::nullopt;
  return PairRank{j->score, j->high};
}

std::optional<PairScore> pair_score(const InvoiceSide& invoice, const BankSide& bank,
                                    const MatchConfig& config, NameSimilarity& names) {
  const auto j = judge(invoice, bank, config, names);
  if (!j) return std::nullopt;
  return PairScore{j->score, j->high, reason_of(*j, invoice)};
}

std::optional<PairScore> pair_score(const Movement& invoice, const Movement& bank,
                                    const MatchConfig& config) {
  // This check has to come before the sides are built, as both read the amount without testing it.
  if (!invoice.amount || !bank.amount) return std::nullopt;
  // A memo for this one call: both sides take their ids from it and the score reads them back, so
  // nothing carries over between calls.
  NameSimilarity names;
  return pair_score(invoice_side(invoice, names), bank_side(bank, names), config, names);
}

}  // namespace norvane::kefra
