#include "modules/kefra/services/ids/lock_service.h"

#include <map>
#include <unordered_set>

#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

namespace {

// The movements with these ids, by id; chunked to stay under the store's parameter limit.
std::map<long long, Movement> load_movements(db::Connection& conn,
                                             const std::vector<long long>& ids) {
  constexpr size_t kChunk = 500;
  std::map<long long, Movement> found;
  for (size_t start = 0; start < ids.size(); start += kChunk) {
    const size_t end = std::min(ids.size(), start + kChunk);
    std::string marks;
    db::Params params;
    for (size_t i = start; i < end; ++i) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(ids[i]);
    }
    for (const auto& row :
         conn.query(movement_select_sql() + " WHERE id IN (" + marks + ")", params)) {
      Movement m = Movement::from_row(row);
      found.emplace(m.id, std::move(m));
    }
  }
  return found;
}

}  // namespace

std::optional<LockAction> parse_lock_action(std::string_view text) {
  if (text == "lock") return LockAction::lock;
  if (text == "unlock") return LockAction::unlock;
  return std::nullopt;
}

LockResult LockService::set_locked(const std::vector<long long>& ids, LockAction action) {
  std::vector<long long> unique;
  std::unordered_set<long long> seen;
  for (long long id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  if (unique.empty()) return {};
  const bool locking = action == LockAction::lock;

  const auto outcome = runner_.run(std::nullopt, [&](IdOperation& op) {
    auto movements = load_movements(op.conn(), unique);
    const auto now = op.clock().now_utc();
    std::vector<KefraIdJournalItem> items;
    for (long long id : unique) {
      auto it = movements.find(id);
      if (it == movements.end() || it->second.is_locked() == locking) continue;
      Movement& m = it->second;
      m.locked_at = locking ? std::optional<TimePoint>(now) : std::nullopt;
      update_movement_columns(op.conn(), m, {"locked_at"}, op.clock());
      KefraIdJournalItem item;
      item.movement_id = m.id;
      item.old_pdf_number = m.pdf_number;
      item.new_pdf_number = m.pdf_number;
      items.push_back(std::move(item));
    }
    if (items.empty()) return;
    const std::string verb = locking ? "lock" : "unlock";
    const std::string summary = verb + " " + std::to_string(items.size()) + " invoice(s)";
    op.record(locking ? journal_op::kLock : journal_op::kUnlock, summary, std::move(items));
  });
  if (outcome.entries.empty()) return {};
  return {static_cast<long long>(outcome.entries.front().items.size()), outcome.mirror_ok};
}

}  // namespace norvane::kefra
