#pragma once

#include <string>
#include <string_view>

#include "core/time.h"

namespace norvane::backup_names {

// "norvane-[<label>-]YYYYMMDD-HHMMSS.db", the label being runs of lowercase letters and digits
// joined by single hyphens. Only such names may reach the file system from outside.
bool is_valid(std::string_view name);
// A valid name without a label: the only kind that rotation removes.
bool is_routine(std::string_view name);
// Runs of [a-z0-9] joined by single hyphens ("premigration", "pre-renumber").
bool is_valid_label(std::string_view label);
// Any file that listing shows: "norvane-" ... ".db".
bool is_listed(std::string_view name);

// "YYYYMMDD-HHMMSS" of the instant in the machine's local time (the stamp in backup names).
std::string local_stamp(TimePoint t);
// "YYYYMMDD-HHMMSS" of the instant in UTC (the stamp of folders set aside by a restore).
std::string utc_stamp(TimePoint t);

// The name of a snapshot taken at `t` with an optional label ("" for a routine one).
std::string snapshot_name(std::string_view label, TimePoint t);
// The companion archive's name: ".db" replaced by ".files.zip".
std::string archive_name(std::string_view snapshot_name);

}  // namespace norvane::backup_names
