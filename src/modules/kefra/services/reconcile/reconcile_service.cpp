#include "modules/kefra/services/reconcile/reconcile_service.h"

#include <algorithm>
#include <unordered_set>

#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/ids/id_journal.h"
#include "modules/kefra/services/ids/invoice_lock.h"
#include "modules/kefra/services/listing/movement_list.h"
#include "modules/kefra/services/matching/fusion.h"
#include "modules/kefra/services/matching/match_config.h"
#include "modules/kefra/services/matching/match_pools.h"
#include "modules/kefra/services/matching/no_pdf_revert.h"
#include "modules/kefra/services/matching/split.h"

namespace norvane::kefra {

namespace {

// A rejection of the bank row goes with it when it is consumed by a fusion.
void forget_rejections_of(db::Connection& conn, long long bank_id) {
  conn.execute("DELETE FROM \"match_rejections\" WHERE \"bank_movement_id\" = ?", {bank_id});
}

std::vector<Movement> without(std::vector<Movement> rows,
                              const std::unordered_set<long long>& taken) {
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const Movement& m) { return taken.count(m.id) > 0; }),
             rows.end());
  return rows;
}

}  // namespace

ReconcileState ReconcileService::state() const {
  const RuleMatcher matcher = s_.rules.enabled_rules().matcher();
  const MatchConfig config = load_match_config(s_.db);
  auto lease = s_.db.lease();
  MatchPools pools = load_match_pools(*lease, matcher);
  const RejectedPairs rejected = RejectedPairs::load(*lease);
  ReconcileState state;
  state.proposals = propose(pools, rejected, config);
  const auto taken = proposal_movement_ids(state.proposals);
  state.invoices = without(std::move(pools.invoices), taken);
  state.bank = without(std::move(pools.bank), taken);
  return state;
}

size_t ReconcileService::proposal_count() const {
  return find_proposals_or_empty(s_.db, s_.rules.enabled_rules().matcher()).size();
}

Page<Movement> ReconcileService::matched(const MatchedQuery& query) const {
  MovementFilter filter;
  filter.matched = true;
  filter.search = query.search;
  filter.date_field = DateField::invoice_or_bank_date;
  filter.date_from = query.date_from;
  filter.date_to = query.date_to;
  auto lease = s_.db.lease();
  return list_movements(*lease, filter, {SortKey::invoice_date, true}, query.page, nullptr);
}

std::vector<Movement> ReconcileService::archived() const {
  MovementFilter filter;
  filter.archived = true;
  auto lease = s_.db.lease();
  return find_movements(*lease, filter, {SortKey::archived_at, true}, nullptr);
}

long long ReconcileService::match(long long invoice_id, long long bank_id, bool automatic,
                                  const SeenVersions& seen) {
  db::Transaction tx(s_.db);
  Movement invoice = require_row(tx.conn(), invoice_id, Origin::invoice_only, seen);
  const Movement bank = require_row(tx.conn(), bank_id, Origin::bank_only, seen);
  forget_rejections_of(tx.conn(), bank.id);
  apply_fusion(tx.conn(), s_.clock, invoice, bank, 1.0, automatic ? kFusionAuto : kFusionManual);
  tx.commit();
  return invoice.id;
}

size_t ReconcileService::merge(long long invoice_id, const std::vector<long long>& bank_ids,
                               const SeenVersions& seen) {
  if (bank_ids.empty()) throw Stale();
  db::Transaction tx(s_.db);
  Movement invoice = require_row(tx.conn(), invoice_id, Origin::invoice_only, seen);
  const std::vector<Movement> banks = require_rows(tx.conn(), bank_ids, Origin::bank_only, seen);
  for (const auto& bank : banks)
    forget_rejections_of(tx.conn(), bank.id);
  apply_multi_fusion(tx.conn(), s_.clock, invoice, banks, kFusionManual);
  tx.commit();
  return banks.size();
}

void ReconcileService::reject(long long invoice_id, long long bank_id, const SeenVersions& seen) {
  db::Transaction tx(s_.db);
  require_row(tx.conn(), invoice_id, Origin::invoice_only, seen);
  require_row(tx.conn(), bank_id, Origin::bank_only, seen);
  if (tx->query_one("SELECT \"id\" FROM \"match_rejections\" WHERE \"pdf_movement_id\" = ? AND "
                    "\"bank_movement_id\" = ?",
                    {invoice_id, bank_id})) {
    return;
  }
  try {
    tx->execute(
        "INSERT INTO \"match_rejections\" (\"pdf_movement_id\", \"bank_movement_id\", "
        "\"created_at\") VALUES (?, ?, ?)",
        {invoice_id, bank_id, s_.clock.now_utc()});
    tx.commit();
  } catch (const db::Error& e) {
    // The same rejection written by a concurrent request: the pair is rejected either way.
    if (e.kind() != db::Error::Kind::constraint) throw;
  }
}

size_t ReconcileService::confirm_all_high() {
  const std::vector<Proposal> proposals = find_proposals(s_.db, s_.rules.enabled_rules().matcher());
  db::Transaction tx(s_.db);
  size_t confirmed = 0;
  for (const auto& proposal : proposals) {
    // Grouped cards are never high; the kind test keeps it so even if that changed.
    if (proposal.kind != kKindOneToOne || !proposal.high || !proposal.invoice) continue;
    std::optional<Movement> invoice = find_movement(tx.conn(), proposal.invoice->id);
    const std::optional<Movement> bank = find_movement(tx.conn(), proposal.bank.id);
    if (!invoice || !bank || !has_origin(*invoice, Origin::invoice_only) ||
        !has_origin(*bank, Origin::bank_only)) {
      continue;
    }
    forget_rejections_of(tx.conn(), bank->id);
    apply_fusion(tx.conn(), s_.clock, *invoice, *bank, 1.0, kFusionAuto);
    ++confirmed;
  }
  tx.commit();
  return confirmed;
}

void ReconcileService::unmatch(long long movement_id, const SeenVersions& seen) {
  db::Transaction tx(s_.db);
  Movement fused = require_row(tx.conn(), movement_id, Origin::matched, seen);
  split_fusion(tx.conn(), s_.clock, fused);
  tx.commit();
}

CreatedInvoices ReconcileService::create_invoices(const std::vector<long long>& bank_ids,
                                                  const SeenVersions& seen) {
  if (bank_ids.empty()) throw Stale();
  db::Transaction tx(s_.db);
  const std::vector<Movement> banks = require_rows(tx.conn(), bank_ids, Origin::bank_only, seen);
  for (const auto& bank : banks)
    forget_rejections_of(tx.conn(), bank.id);
  CreatedInvoices created;
  for (const auto& bank : banks) {
    Movement invoice;
    invoice.has_pdf = true;
    invoice.no_pdf_by_design = true;
    invoice.has_bank_row = false;
    invoice.direction = bank.direction;
    if (s_.ids.should_number(bank.direction)) invoice.pdf_number = s_.ids.next_pdf_number();
    invoice.company_name = bank.reason;
    invoice.invoice_date = bank.value_date ? bank.value_date : bank.transaction_date;
    invoice.amount = bank.amount;
    invoice.total_amount = bank.amount;
    invoice.fusion_status = std::string(kFusionUnfused);
    insert_movement(tx.conn(), invoice, s_.clock);
    apply_fusion(tx.conn(), s_.clock, invoice, bank, 1.0, kFusionManual);
    created.movement_ids.push_back(invoice.id);
    created.pdf_numbers.push_back(invoice.pdf_number);
  }
  tx.commit();
  return created;
}

ArchiveOutcome ReconcileService::archive(const std::vector<long long>& ids,
                                         const SeenVersions& seen) {
  if (ids.empty()) throw Stale();
  // Checked first, outside the operation, so that a stale or locked request takes no backup.
  bool any_revert = false;
  {
    auto lease = s_.db.lease();
    for (const auto& m : require_rows(*lease, ids, Origin::unarchived, seen)) {
      if (is_revertible_no_pdf_invoice(m)) {
        ensure_unlocked(m);
        any_revert = true;
      } else if (!has_origin(m, Origin::invoice_only) && !has_origin(m, Origin::bank_only)) {
        throw Stale();
      }
    }
  }
  const auto archive_rows = [&](db::Connection& conn, std::vector<KefraIdJournalItem>& items) {
    const TimePoint now = s_.clock.now_utc();
    for (auto& m : require_rows(conn, ids, Origin::unarchived, seen)) {
      if (is_revertible_no_pdf_invoice(m)) {
        ensure_unlocked(m);
        items.push_back(revert_item(m));
        revert_no_pdf_invoice(conn, s_.clock, m);
      } else if (has_origin(m, Origin::invoice_only) || has_origin(m, Origin::bank_only)) {
        m.archived_at = now;
        update_movement_columns(conn, m, {"archived_at"}, s_.clock);
      } else {
        throw Stale();
      }
    }
  };
  ArchiveOutcome outcome;
  outcome.handled = static_cast<long long>(ids.size());
  if (!any_revert) {
    db::Transaction tx(s_.db);
    std::vector<KefraIdJournalItem> items;
    archive_rows(tx.conn(), items);
    tx.commit();
    return outcome;
  }
  const auto result = s_.id_operations.run(BackupLabel::pre_delete, [&](IdOperation& op) {
    std::vector<KefraIdJournalItem> items;
    archive_rows(op.conn(), items);
    record_revert(op, std::move(items));
  });
  outcome.mirror_ok = result.mirror_ok;
  return outcome;
}

size_t ReconcileService::unarchive(const std::vector<long long>& ids, const SeenVersions& seen) {
  if (ids.empty()) throw Stale();
  db::Transaction tx(s_.db);
  for (auto& m : require_rows(tx.conn(), ids, Origin::archived, seen)) {
    m.archived_at.reset();
    update_movement_columns(tx.conn(), m, {"archived_at"}, s_.clock);
  }
  tx.commit();
  return ids.size();
}

}  // namespace norvane::kefra
