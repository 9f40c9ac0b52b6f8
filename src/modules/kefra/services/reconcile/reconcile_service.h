#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/time.h"
#include "modules/kefra/services/ids/id_operation.h"
#include "modules/kefra/services/listing/page.h"
#include "modules/kefra/services/matching/proposal_engine.h"
#include "modules/kefra/services/reconcile/reconcile_rows.h"
#include "modules/kefra/services/rules/exclusion_rules.h"
#include "modules/kefra/services/storage/invoice_ids.h"

namespace norvane::kefra {

// What the Reconcile screen shows: the proposals, and the two unmatched pools without the rows
// that sit in a proposal.
struct ReconcileState {
  std::vector<Proposal> proposals;
  std::vector<Movement> invoices;
  std::vector<Movement> bank;
};

// The Matched tab's list: a search, and date bounds that keep a pair when either side's date
// (or a missing one) lies within them.
struct MatchedQuery {
  std::string search{};
  std::optional<Date> date_from{};
  std::optional<Date> date_to{};
  PageRequest page{};
};

struct CreatedInvoices {
  std::vector<long long> movement_ids;
  std::vector<std::optional<long long>> pdf_numbers;
};

struct ArchiveOutcome {
  long long handled = 0;  // archived rows and reverted ones
  bool mirror_ok = true;
};

// The Reconcile screen's actions. Each checks every row it names before changing anything
// (Stale otherwise), runs in one transaction and commits once: a batch is all or nothing.
class ReconcileService {
 public:
  struct Services {
    db::Database& db;
    const Clock& clock;
    const InvoiceIds& ids;
    IdOperationRunner& id_operations;
    const ExclusionRules& rules;
  };
  explicit ReconcileService(Services services) : s_(services) {}

  ReconcileState state() const;
  size_t proposal_count() const;
  // Matched movements, newest invoice date first.
  Page<Movement> matched(const MatchedQuery& query) const;
  // Every archived movement, most recently archived first.
  std::vector<Movement> archived() const;

  // Fuses a bank-only row into an invoice-only one; gives the invoice's id.
  long long match(long long invoice_id, long long bank_id, bool automatic,
                  const SeenVersions& seen);
  // Fuses several bank rows into one invoice (instalments); gives the number merged.
  size_t merge(long long invoice_id, const std::vector<long long>& bank_ids,
               const SeenVersions& seen);
  // The pair is never proposed again.
  void reject(long long invoice_id, long long bank_id, const SeenVersions& seen);
  // Every current one-to-one proposal marked high, in one commit; pairs that went stale in the
  // meantime are skipped. Gives the number confirmed.
  size_t confirm_all_high();
  void unmatch(long long movement_id, const SeenVersions& seen);
  // One invoice without a document per bank row, each numbered inside this transaction, so
  // that a failure spends no invoice ID.
  CreatedInvoices create_invoices(const std::vector<long long>& bank_ids, const SeenVersions& seen);
  ArchiveOutcome archive(const std::vector<long long>& ids, const SeenVersions& seen);
  size_t unarchive(const std::vector<long long>& ids, const SeenVersions& seen);

 private:
  Services s_;
};

}  // namespace norvane::kefra
