#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace norvane::testing {

// A throwaway PostgreSQL server from the Debian packages: a cluster made by initdb in a
// temporary folder, reachable only through a unix socket in that folder, started on first use
// and stopped when the test program ends. When the program runs as root (as CI does), the
// server runs as the unprivileged user "nobody", since PostgreSQL refuses to run as root. The
// server process dies with the test program even when that one crashes.
//
// Missing server binaries are a failure, never a silent skip: CI installs them.
class PostgresServer {
 public:
  // The process's server, started on the first call; throws when it cannot be started.
  static PostgresServer& instance();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new empty database on the server, as a "postgresql://" address.
  std::string fresh_database();

 private:
  PostgresServer();
  std::string address_of(const std::string& database) const;

  TempDir dir_;
  std::string socket_dir_;
  pid_t server_ = -1;
  int databases_ = 0;
};

// The folder holding initdb and postgres: NORVANE_PG_BIN when set, else the newest
// /usr/lib/postgresql/<version>/bin. Throws when there is none.
std::string postgres_bin_dir();

}  // namespace norvane::testing
