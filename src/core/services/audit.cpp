#include "core/services/audit.h"

#include <atomic>

#include "core/base/log.h"
#include "core/settings.h"
#include "core/time.h"

namespace norvane::audit {

namespace {

// Starts full so the first event of a process sweeps.
std::atomic<int> writes_since_sweep{kPruneEvery};

// Cuts to at most `limit` characters without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace

void declare_tables(schema::Metadata& metadata) {
  using namespace schema;
  Table t;
  t.name = "audit_events";
  t.columns = {integer("id").primary(),
               string("event_type", 50).not_null().indexed(),
               string("module", 20).not_null().indexed(),
               string("summary", 500),
               integer("contact_id").references("contacts"),
               date_time("created_at").indexed()};
  metadata.add(std::move(t));
}

void sweep(db::Database& db, const Clock& clock) {
  const long long max_days = AppSetting::get_int(db, "audit.max_days", kDefaultMaxDays);
  const long long max_events = AppSetting::get_int(db, "audit.max_events", kDefaultMaxEvents);
  db::Transaction tx(db);
  if (max_days > 0) {
    const auto cutoff = clock.now_utc() - std::chrono::hours(24 * max_days);
    tx->execute("DELETE FROM audit_events WHERE created_at < ?", {db_timestamp(cutoff)});
  }
  if (max_events > 0) {
    auto boundary = tx->query_one("SELECT id FROM audit_events ORDER BY id DESC LIMIT 1 OFFSET ?",
                                  {max_events});
    if (boundary) tx->execute("DELETE FROM audit_events WHERE id <= ?", {boundary->integer("id")});
  }
  tx.commit();
}

void log_event(db::Database& db, const Clock& clock, const std::string& event_type,
               const std::string& module, const std::string& summary,
               std::optional<long long> contact_id) {
  try {
    {
      db::Transaction tx(db);
      tx->execute(
          "INSERT INTO audit_events (event_type, module, summary, contact_id, created_at) "
          "VALUES (?, ?, ?, ?, ?)",
          {event_type, module, cut_utf8(summary, 500), contact_id, clock.now_utc()});
      tx.commit();
    }
    if (writes_since_sweep.fetch_add(1) + 1 >= kPruneEvery) {
      writes_since_sweep = 0;
      sweep(db, clock);
    }
  } catch (const std::exception& e) {
    logger("audit")->error("audit.log_event failed ({}/{}) — ignored: {}", module, event_type,
                           e.what());
  }
}

std::vector<AuditEvent> recent(db::Database& db, int limit, const std::string& module) {
  auto lease = db.lease();
  db::Rows rows =
      module.empty()
          ? lease->query("SELECT * FROM audit_events ORDER BY created_at DESC, id DESC LIMIT ?",
                         {limit})
          : lease->query(
                "SELECT * FROM audit_events WHERE module = ? "
                "ORDER BY created_at DESC, id DESC LIMIT ?",
                {module, limit});
  std::vector<AuditEvent> events;
  events.reserve(rows.size());
  for (const auto& row : rows) {
    AuditEvent e;
    e.id = row.integer("id");
    e.event_type = row.text("event_type");
    e.module = row.text("module");
    e.summary = row.text("summary");
    e.contact_id = row.opt_integer("contact_id");
    if (const auto created = row.opt_text("created_at")) e.created_at = parse_timestamp(*created);
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace norvane::audit
