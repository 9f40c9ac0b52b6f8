#include "modules/kefra/services/matching/proposal_engine.h"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <unordered_map>

#include "core/base/log.h"
#include "modules/kefra/services/matching/group_search.h"
#include "modules/kefra/services/matching/pair_score.h"

namespace norvane::kefra {

namespace {

// A pair of one invoice (its run says which) with a bank row. Kept small: identical
// subscriptions give each invoice hundreds, and the assignment moves them about in heaps.
struct Candidate {
  double score;
  long long bank_id;  // copied from the row: ranking compares it constantly
  uint32_t bank;      // index into Sides::bank
  bool high;
};

// Rank order: score descending, then invoice id, then bank id. Within one invoice's candidates
// the invoice id is the same. A type rather than a function, so that the heaps inline it.
struct RanksAfter {
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.score != b.score) return a.score < b.score;
    return a.bank_id > b.bank_id;
  }
};

// The candidates of each invoice lie side by side: [begin, end) of one invoice.
struct Run {
  size_t begin;
  size_t end;
  const InvoiceSide* invoice;
};

// Both sides worked out once per row; candidates point into these.
struct Sides {
  std::vector<InvoiceSide> invoices;
  std::vector<BankSide> bank;  // by ascending amount
};

// A run of one amount this long is searched by date rather than walked.
constexpr size_t kDateSearchFrom = 16;
// Invoices of one name without a recorded currency from which a list of the bank rows whose
// reason matches the name pays for itself.
constexpr int kStrongListFrom = 4;

// Bank rows of one amount: [begin, dated) have no date, [dated, end) run by ascending day.
struct AmountRun {
  Decimal amount;
  size_t begin, dated, end;
};

std::vector<Candidate> one_to_one_candidates(const MatchPools& pools, const RejectedPairs& rejected,
                                             const MatchConfig& config, NameSimilarity& names,
                                             Sides& sides, std::vector<Run>& runs) {
  // Bank rows sorted once by amount, and by day within an amount; each invoice then scans only
  // its amount window, and within each amount only the days its date window reaches (a month
  // of identical subscriptions shares one amount).
  auto& bank = sides.bank;
  for (const Movement& m : pools.bank)
    if (m.amount) bank.push_back(bank_side(m, names));
  std::sort(bank.begin(), bank.end(), [](const BankSide& a, const BankSide& b) {
    if (a.amount != b.amount) return a.amount < b.amount;
    if (a.day != b.day) return a.day < b.day;  // an undated row first
    return a.id < b.id;
  });
  std::vector<AmountRun> amounts;
  for (size_t i = 0; i < bank.size(); ++i) {
    if (amounts.empty() || amounts.back().amount != bank[i].amount)
      amounts.push_back({bank[i].amount, i, i, i});
    AmountRun& run = amounts.back();
    run.end = i + 1;
    if (!bank[i].day) run.dated = i + 1;
  }

  for (const Movement& m : pools.invoices)
    if (m.amount) sides.invoices.push_back(invoice_side(m, names));
  // Invoices of one name side by side, so that the similarity memo answers from its row for
  // the current name; the visiting order changes no result, the candidates are ranked anyway.
  std::stable_sort(sides.invoices.begin(), sides.invoices.end(),
                   [](const InvoiceSide& a, const InvoiceSide& b) { return a.name < b.name; });
  // How many invoices of each name have no recorded currency (see below).
  std::unordered_map<int, int> unrecorded_of_name;
  for (const InvoiceSide& invoice : sides.invoices)
    if (invoice.currency_kind == CurrencyKind::unrecorded) ++unrecorded_of_name[invoice.name];
  // The bank rows (indices, by amount) whose reason matches the name of `strong_for`.
  int strong_for = -1;
  std::vector<uint32_t> strong;

  std::vector<Candidate> out;
  for (const InvoiceSide& invoice : sides.invoices) {
    const size_t begin = out.size();
    const auto consider = [&](size_t from, size_t to) {
      for (size_t k = from; k < to; ++k) {
        const BankSide& row = bank[k];
        if (rejected.contains(invoice.id, row.id)) continue;
        if (auto score = pair_rank(invoice, row, config, names))
          out.push_back({score->score, row.id, static_cast<uint32_t>(k), score->high});
      }
    };
    const auto scan = [&](Decimal low, Decimal high) {
      auto it = std::lower_bound(amounts.begin(), amounts.end(), low,
                                 [](const AmountRun& r, Decimal v) { return r.amount < v; });
      for (; it != amounts.end() && it->amount <= high; ++it) {
        // Rows dated beyond the date window fail the score's first test: in a long run of one
        // amount they are not visited at all.
        if (!invoice.day || it->end - it->dated < kDateSearchFrom) {
          consider(it->begin, it->end);
          continue;
        }
        consider(it->begin, it->dated);
        const auto day_before = [&](const BankSide& b, long day) { return *b.day < day; };
        const auto first = std::lower_bound(bank.begin() + it->dated, bank.begin() + it->end,
                                            *invoice.day - config.date_window_days, day_before);
        const auto last = std::lower_bound(first, bank.begin() + it->end,
                                           *invoice.day + config.date_window_days + 1, day_before);
        consider(static_cast<size_t>(first - bank.begin()),
                 static_cast<size_t>(last - bank.begin()));
      }
    };
    const AmountWindow window = invoice.window(config.amount_tolerance);
    if (invoice.currency_kind != CurrencyKind::unrecorded ||
        unrecorded_of_name[invoice.name] < kStrongListFrom) {
      scan(window.low, window.high);
    } else {
      // Without a recorded currency, a bank amount beyond the tolerance pairs only on a matching
      // name. Many such invoices of one name share one list of the rows whose reason matches
      // it, instead of each asking about every row in its wide window.
      const Decimal low = invoice.amount - config.amount_tolerance;
      const Decimal high = invoice.amount + config.amount_tolerance;
      scan(low, high);
      if (strong_for != invoice.name) {
        strong_for = invoice.name;
        strong.clear();
        for (size_t k = 0; k < bank.size(); ++k)
          if (names.score(invoice.name, bank[k].reason, kNameStrong) >= kNameStrong)
            strong.push_back(static_cast<uint32_t>(k));
      }
      auto k = std::lower_bound(strong.begin(), strong.end(), window.low,
                                [&](uint32_t i, Decimal v) { return bank[i].amount < v; });
      for (; k != strong.end() && bank[*k].amount <= window.high; ++k)
        if (bank[*k].amount < low || bank[*k].amount > high) consider(*k, *k + 1);
    }
    if (out.size() > begin) runs.push_back({begin, out.size(), &invoice});
  }
  return out;
}

// The greedy assignment: candidates in rank order, each accepted unless its invoice or its bank
// row was accepted before. Instead of sorting every candidate (a month of identical
// subscriptions gives each invoice hundreds), each invoice's candidates form a heap and a queue
// holds every open invoice's best one; popping the queue visits the candidates in exactly the
// rank order, leaving out only those of invoices already accepted, which the greedy would skip.
std::vector<Proposal> assign_one_to_one(std::vector<Candidate> candidates,
                                        const std::vector<Run>& invoice_runs, const Sides& sides,
                                        const MatchConfig& config, NameSimilarity& names,
                                        std::unordered_set<long long>& used) {
  std::vector<char> bank_taken(sides.bank.size(), 0);
  std::vector<Run> runs = invoice_runs;
  for (const Run& r : runs)
    std::make_heap(candidates.begin() + r.begin, candidates.begin() + r.end, RanksAfter{});
  // An open invoice's best candidate, with the keys the queue compares.
  struct Head {
    double score;
    long long invoice_id;
    long long bank_id;
    size_t run;
  };
  const auto head_of = [&](size_t run) {
    const Candidate& best = candidates[runs[run].begin];
    return Head{best.score, runs[run].invoice->id, best.bank_id, run};
  };
  const auto head_after = [](const Head& a, const Head& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.invoice_id != b.invoice_id) return a.invoice_id > b.invoice_id;
    return a.bank_id > b.bank_id;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(head_after)> queue(head_after);
  for (size_t i = 0; i < runs.size(); ++i)
    queue.push(head_of(i));

  std::vector<Proposal> out;
  out.reserve(std::min(runs.size(), sides.bank.size()));  // each proposal takes one of each
  // Ids are unique across both sides, so one set serves invoices and bank rows alike.
  while (!queue.empty()) {
    const size_t run = queue.top().run;
    queue.pop();
    Run& r = runs[run];
    const Candidate c = candidates[r.begin];
    if (bank_taken[c.bank]) {
      // A taken row stays taken, so the run's next candidates on taken rows would be dropped
      // whenever they came up: all are dropped now, and the run queued again once.
      do {
        std::pop_heap(candidates.begin() + r.begin, candidates.begin() + r.end, RanksAfter{});
      } while (--r.end > r.begin && bank_taken[candidates[r.begin].bank]);
      if (r.end > r.begin) queue.push(head_of(run));
      continue;
    }
    bank_taken[c.bank] = 1;
    const InvoiceSide& invoice = *runs[run].invoice;
    const BankSide& bank = sides.bank[c.bank];
    used.insert(invoice.id);
    used.insert(c.bank_id);
    Proposal p;
    p.kind = std::string(kKindOneToOne);
    p.invoices.push_back(*invoice.row);  // not a braced list: that copies the row twice
    p.invoice = p.invoices.front();
    p.bank = *bank.row;
    p.score = c.score;
    p.high = c.high;
    p.reason = pair_score(invoice, bank, config, names)->reason;
    out.push_back(std::move(p));
  }
  return out;
}

// Several invoices settled by one transfer. Exact subset totals among a few hundred open
// invoices are common coincidences, so a card needs a small pool, a complete search with a
// single solution, and names that agree for every member; the whole pass is bounded.
std::vector<Proposal> grouped_pass(const MatchPools& pools, const RejectedPairs& rejected,
                                   const MatchConfig& config,
                                   std::unordered_set<long long>& claimed, NameSimilarity& names) {
  std::vector<const Movement*> priced;
  for (const Movement& m : pools.invoices)
    if (m.amount && *m.amount > Decimal()) priced.push_back(&m);
  std::sort(priced.begin(), priced.end(), [](const Movement* a, const Movement* b) {
    return *a->amount != *b->amount ? *a->amount < *b->amount : a->id < b->id;
  });
  std::vector<const Movement*> bank_rows;
  for (const Movement& m : pools.bank)
    if (m.amount && *m.amount > Decimal()) bank_rows.push_back(&m);
  std::sort(bank_rows.begin(), bank_rows.end(),
            [](const Movement* a, const Movement* b) { return a->id < b->id; });

  long long budget = kGroupedNodeBudget, nodes = 0;
  int eligible = 0, attempted = 0, oversized = 0, capped = 0, proposed = 0;
  std::vector<Proposal> out;
  for (const Movement* bank : bank_rows) {
    if (claimed.count(bank->id)) continue;
    ++eligible;
    if (attempted >= kGroupedMaxAttempts || budget <= 0) {
      ++capped;
      continue;
    }
    const auto bank_day = bank_date(*bank);
    const Decimal ceiling = *bank->amount + config.amount_tolerance;
    std::vector<const Movement*> pool;
    bool too_big = false;
    for (const Movement* inv : priced) {
      if (*inv->amount > ceiling) break;
      if (inv->direction != bank->direction || rejected.contains(inv->id, bank->id)) continue;
      if (!sums_in_euros(*inv)) continue;  // a foreign face value does not add up to euros
      if (inv->invoice_date && bank_day &&
          std::abs((inv->invoice_date->days() - bank_day->days()).count()) >
              config.date_window_days)
        continue;
      pool.push_back(inv);
      if (pool.size() > kGroupedMaxCandidates) {
        too_big = true;
        break;
      }
    }
    if (too_big) {
      ++oversized;
      continue;
    }
    if (pool.size() < 2) continue;
    ++attempted;
    const GroupSearch search = search_groups(*bank, pool, config, budget, names);
    budget -= search.nodes;
    nodes += search.nodes;
    // A walk cut short cannot prove that its one solution is the only one.
    if (search.truncated || search.solutions.size() != 1) continue;
    const GroupSolution& solution = search.solutions.front();
    const auto size = solution.invoice_ids.size();
    if (size < 2 || size > kMaxGroupSize) continue;
    std::vector<const Movement*> members;  // in pool order: ascending amount
    for (const Movement* inv : pool)
      if (std::count(solution.invoice_ids.begin(), solution.invoice_ids.end(), inv->id))
        members.push_back(inv);
    const bool acceptable =
        members.size() == size &&
        std::none_of(members.begin(), members.end(),
                     [&](const Movement* inv) { return claimed.count(inv->id) > 0; }) &&
        std::all_of(members.begin(), members.end(), [&](const Movement* inv) {
          return names.score(names.name_id(inv->company_name), names.reason_id(bank->reason)) >=
                 kNameStrong;
        });
    if (!acceptable) continue;
    Proposal p;
    p.kind = std::string(kKindGrouped);
    for (const Movement* inv : members) {
      claimed.insert(inv->id);
      p.invoices.push_back(*inv);
    }
    p.bank = *bank;
    p.score = solution.name_score;
    p.high = false;
    p.reason = std::to_string(size) + " invoices totalling " + solution.total.to_string() +
               " € · names match the bank reason";
    out.push_back(std::move(p));
    ++proposed;
  }
  if (eligible > 0)
    logger("kefra.matching")
        ->debug(
            "grouped auto-propose: {} eligible bank rows, {} attempted, {} skipped (pool > {} "
            "candidates), {} skipped (attempt cap {} or node budget {} exhausted), {} nodes "
            "explored, {} proposed",
            eligible, attempted, oversized, kGroupedMaxCandidates, capped, kGroupedMaxAttempts,
            kGroupedNodeBudget, nodes, proposed);
  return out;
}

}  // namespace

std::vector<Proposal> propose(const MatchPools& pools, const RejectedPairs& rejected,
                              const MatchConfig& config) {
  if (pools.invoices.empty() || pools.bank.empty()) return {};
  NameSimilarity names;
  Sides sides;
  std::vector<Run> runs;
  std::unordered_set<long long> used;
  auto candidates = one_to_one_candidates(pools, rejected, config, names, sides, runs);
  auto proposals = assign_one_to_one(std::move(candidates), runs, sides, config, names, used);
  auto grouped = grouped_pass(pools, rejected, config, used, names);
  proposals.insert(proposals.end(), std::make_move_iterator(grouped.begin()),
                   std::make_move_iterator(grouped.end()));
  return proposals;
}

std::vector<Proposal> find_proposals(db::Database& db, const RuleMatcher& matches_rule) {
  auto lease = db.lease();
  if (!both_pools_have_rows(*lease)) return {};
  const MatchPools pools = load_match_pools(*lease, matches_rule);
  if (pools.invoices.empty() || pools.bank.empty()) return {};
  const MatchConfig config = load_match_config(db);
  return propose(pools, RejectedPairs::load(*lease), config);
}

std::vector<Proposal> find_proposals_or_empty(db::Database& db, const RuleMatcher& matches_rule) {
  try {
    return find_proposals(db, matches_rule);
  } catch (const std::exception& e) {
    logger("kefra.matching")->error("match proposals failed: {}", e.what());
    return {};
  }
}

std::unordered_set<long long> proposal_movement_ids(const std::vector<Proposal>& proposals) {
  std::unordered_set<long long> ids;
  for (const auto& p : proposals) {
    for (const auto& inv : p.invoices)
      ids.insert(inv.id);
    ids.insert(p.bank.id);
  }
  return ids;
}

std::unordered_set<long long> proposal_movement_ids(db::Database& db,
                                                    const RuleMatcher& matches_rule) {
  return proposal_movement_ids(find_proposals_or_empty(db, matches_rule));
}

}  // namespace norvane::kefra
