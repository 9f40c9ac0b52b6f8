#include "modules/kefra/services/matching/name_similarity.h"

#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

std::string normalised(const std::optional<std::string>& raw) {
  return raw ? text::to_upper(text::trim(*raw)) : std::string();
}

// Just under 80 on the 0-100 scale: a ratio that divides to exactly 0.8 must not be cut off.
double cutoff_for(double floor) {
  return floor > 0 ? floor * 100.0 - 1e-6 : 0.0;
}

}  // namespace

double name_similarity(const Movement& invoice, const Movement& bank) {
  const std::string name = normalised(invoice.company_name);
  const std::string reason = normalised(bank.reason);
  if (name.empty() || reason.empty()) return 0.0;
  return fuzz::token_set_ratio(name, reason) / 100.0;
}

NameSimilarity::NameSimilarity() = default;
NameSimilarity::~NameSimilarity() = default;

int NameSimilarity::Texts::intern(const std::optional<std::string>& raw) {
  std::string text = normalised(raw);
  if (text.empty()) return 0;
  auto [it, added] = ids.try_emplace(text, static_cast<int>(values.size()) + 1);
  if (added) values.push_back(std::move(text));
  return it->second;
}

const fuzz::TokenSet& NameSimilarity::Texts::words_of(int id) {
  const auto index = static_cast<size_t>(id - 1);
  if (words.size() <= index) words.resize(values.size());
  auto& prepared = words[index];
  if (!prepared) prepared.emplace(values[index]);
  return *prepared;
}

int NameSimilarity::name_id(const std::optional<std::string>& company_name) {
  return names_.intern(company_name);
}

int NameSimilarity::reason_id(const std::optional<std::string>& reason) {
  return reasons_.intern(reason);
}

double NameSimilarity::compare(int name, int reason, double floor) {
  if (name == 0 || reason == 0) return 0.0;
  if (name != row_name_) {
    row_name_ = name;
    ++row_stamp_;
  }
  const auto slot = static_cast<size_t>(reason);
  if (row_.size() <= slot) row_.resize(reasons_.values.size() + 1);
  Known& known = row_[slot];
  if (known.stamp == row_stamp_) {
    if (known.value >= 0) return known.value >= floor ? known.value : 0.0;
    if (floor >= -known.value) return 0.0;  // known to lie below a floor no higher
  }
  const double ratio =
      fuzz::token_set_ratio(names_.words_of(name), reasons_.words_of(reason), cutoff_for(floor));
  const double value = ratio / 100.0;
  known.stamp = row_stamp_;
  // A cut-off answer of 0 only says "below the floor"; remember it as such.
  known.value = (ratio == 0 && floor > 0) ? -floor : value;
  return value >= floor ? value : 0.0;
}

double NameSimilarity::score(const Movement& invoice, const Movement& bank) {
  return score(name_id(invoice.company_name), reason_id(bank.reason));
}

}  // namespace norvane::kefra
