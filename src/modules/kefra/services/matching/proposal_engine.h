#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/db/database.h"
#include "modules/kefra/models/movement.h"
#include "modules/kefra/services/matching/match_config.h"
#include "modules/kefra/services/matching/match_pools.h"

namespace norvane::kefra {

inline constexpr int kGroupedMaxCandidates = 40;         // largest pool searched for one bank row
inline constexpr int kGroupedMaxAttempts = 12;           // most bank rows searched per computation
inline constexpr long long kGroupedNodeBudget = 120000;  // shared by all those searches

// Invoices and a bank row that likely describe the same payment. Computed on demand, never
// stored.
struct Proposal {
  std::string kind;                 // kKindOneToOne or kKindGrouped
  std::optional<Movement> invoice;  // only on one-to-one proposals, so that a consumer that
                                    // knows only those cannot take one member for the group
  std::vector<Movement> invoices;   // one for "1:1"; by ascending amount for "n:1"
  Movement bank;
  double score = 0;
  bool high = false;  // may be confirmed in bulk; never on a grouped proposal
  std::string reason;
};

// The proposals over pools already loaded: every accepted one-to-one pair in rank order (score,
// then invoice id, then bank id; each row used once, best first), then the cautious grouped
// cards in ascending bank id order. Pure: reads nothing else.
std::vector<Proposal> propose(const MatchPools& pools, const RejectedPairs& rejected,
                              const MatchConfig& config);

// The current proposals from the database. Throws db::Error on a database failure; the
// configuration, the rejections and both pools are read once.
std::vector<Proposal> find_proposals(db::Database& db, const RuleMatcher& matches_rule);

// For page paths (dashboard, movement list, upload summary): a failure is logged and gives no
// proposals, so the page still renders.
std::vector<Proposal> find_proposals_or_empty(db::Database& db, const RuleMatcher& matches_rule);

// Ids of every movement that sits in a proposal: all its invoices and its bank row.
std::unordered_set<long long> proposal_movement_ids(const std::vector<Proposal>& proposals);
// The same over the current proposals, failing safe like find_proposals_or_empty.
std::unordered_set<long long> proposal_movement_ids(db::Database& db,
                                                    const RuleMatcher& matches_rule);

}  // namespace norvane::kefra
