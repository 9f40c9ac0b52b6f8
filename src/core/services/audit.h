#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/time.h"

namespace norvane::audit {

inline constexpr long long kDefaultMaxEvents = 1000;
inline constexpr long long kDefaultMaxDays = 90;
inline constexpr int kPruneEvery = 50;

void declare_tables(schema::Metadata& metadata);

// Records one significant event, dated by `clock`. Never fails: a failure is logged and the
// caller goes on.
void log_event(db::Database& db, const Clock& clock, const std::string& event_type,
               const std::string& module, const std::string& summary = "",
               std::optional<long long> contact_id = {});

// One recorded event (table `audit_events`).
struct AuditEvent {
  long long id = 0;
  std::string event_type;  // dotted, "backup.created"
  std::string module;      // "core", "contacts" or a module id
  std::string summary;
  std::optional<long long> contact_id;  // the contact the event concerns
  std::optional<TimePoint> created_at;  // UTC
};

// Newest first; only one module's events when `module` is not empty.
std::vector<AuditEvent> recent(db::Database& db, int limit = 200, const std::string& module = "");

// Deletes events beyond the day and count limits (the settings audit.max_days and
// audit.max_events), the days counted back from the clock's now: the same clock dates the
// events. Runs inside log_event every few writes; exposed for tests.
void sweep(db::Database& db, const Clock& clock);

}  // namespace norvane::audit
