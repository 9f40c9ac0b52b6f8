#include "modules/kefra/services/matching/name_similarity.h"

#include <gtest/gtest.h>

#include <array>

#include "modules/kefra/services/matching/match_config.h"

namespace norvane::kefra {
namespace {

Movement named(std::string name, std::string reason) {
  Movement m;
  m.company_name = std::move(name);
  m.reason = std::move(reason);
  return m;
}

// The memo answers every question as the plain similarity would, whatever floors were asked
// before: a pair first found below the strong-name floor still gets its exact value when asked
// without a floor, and a floor keeps values at or above it and turns those below into 0.
TEST(NameSimilarity, MemoAnswersEachFloorAsThePlainSimilarityWhateverWasAskedBefore) {
  const std::array<Movement, 4> pairs = {
      named("ACME SUMINISTROS SL", "RECIBO ACME SL 5"),            // shares words, below 0.8
      named("ACME SUMINISTROS SL", "ADEUDO ACME SUMINISTROS SL"),  // contained: 1.0
      named("VEGA DIGITAL SA", "COMPRA TARJ. COMERCIO 4711"),      // unrelated
      named("ORION LUMEN SL", "ORION LUMEN S.L.")};                // close spelling
  const std::array<std::array<double, 3>, 2> orders = {
      {{kNameStrong, 0.0, kNameStrong}, {0.0, kNameStrong, 0.0}}};
  for (const auto& floors : orders) {
    NameSimilarity memo;
    for (const Movement& m : pairs) {
      const double plain = name_similarity(m, m);
      const int name = memo.name_id(m.company_name), reason = memo.reason_id(m.reason);
      for (const double floor : floors) {
        EXPECT_EQ(memo.score(name, reason, floor), plain >= floor ? plain : 0.0)
            << *m.company_name << " / " << *m.reason << " at floor " << floor;
      }
    }
  }
}

}  // namespace
}  // namespace norvane::kefra
