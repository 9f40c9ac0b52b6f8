#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db/database.h"
#include "tests/support/temp_dir.h"

namespace norvane::testing {

// The engines every data-layer suite runs on: each such suite is value-parameterised over
// these, so one test body checks both.
enum class Backend { sqlite, postgresql };

inline const auto kAllBackends = ::testing::Values(Backend::sqlite, Backend::postgresql);

// Test-name suffix for a parameterised suite ("sqlite", "postgresql").
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// A new empty database: the file norvane.db in `dir`, or a new database on the process's
// PostgreSQL test server.
std::shared_ptr<db::Database> fresh_database(
    Backend backend, const TempDir& dir,
    size_t max_connections = db::Database::kDefaultMaxConnections);

}  // namespace norvane::testing
