#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text/fuzz.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// How well an invoice's company name agrees with a bank row's narrative: both trimmed and
// upper-cased, 0.0 when either is empty, else the token-set ratio on a 0-1 scale.
double name_similarity(const Movement& invoice, const Movement& bank);

// The same similarity over many pairs, memoised. The ratio is by far the most expensive step
// per pair, and a year of statements repeats the same suppliers and the same narratives: each
// distinct text is normalised and split into words once, and while the caller stays on one name
// (the matcher visits invoices grouped by name) each distinct reason is compared with it once.
class NameSimilarity {
 public:
  NameSimilarity();
  ~NameSimilarity();
  NameSimilarity(const NameSimilarity&) = delete;
  NameSimilarity& operator=(const NameSimilarity&) = delete;

  // Handle of an invoice's company name / a bank row's reason; 0 stands for empty text.
  int name_id(const std::optional<std::string>& company_name);
  int reason_id(const std::optional<std::string>& reason);

  // The similarity of a name and a reason. With `floor`, any value below it may come back as
  // 0.0 (cheaper); a value at or above it is always exact.
  double score(int name, int reason, double floor = 0.0) {
    // Inline for the answer from the current name's row, which most calls get.
    const auto slot = static_cast<size_t>(reason);
    if (name != 0 && name == row_name_ && slot < row_.size() && row_[slot].stamp == row_stamp_) {
      const double known = row_[slot].value;
      if (known >= 0) return known >= floor ? known : 0.0;
      if (floor >= -known) return 0.0;  // known to lie below a floor no higher
    }
    return compare(name, reason, floor);
  }
  double score(const Movement& invoice, const Movement& bank);

 private:
  struct Texts {
    std::unordered_map<std::string, int> ids;
    std::vector<std::string> values;                   // index = id - 1
    std::vector<std::optional<fuzz::TokenSet>> words;  // the same index, built on first use
    int intern(const std::optional<std::string>& raw);
    const fuzz::TokenSet& words_of(int id);
  };
  Texts names_;
  Texts reasons_;
  // Similarities of the name asked last, by reason id; a negative value marks "below the
  // floor it was asked with". A stamp per slot tells current entries from a former name's.
  struct Known {
    double value = 0;
    unsigned stamp = 0;
  };
  int row_name_ = 0;
  unsigned row_stamp_ = 0;
  std::vector<Known> row_;  // by reason id

  double compare(int name, int reason, double floor);
};

}  // namespace norvane::kefra
