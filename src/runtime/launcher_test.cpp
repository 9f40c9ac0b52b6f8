#include "runtime/launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/db/sqlite_connection.h"
#include "runtime/heartbeat.h"
#include "runtime/port_utils.h"
#include "tests/support/temp_dir.h"
#include "web/server.h"

namespace norvane::runtime {
namespace {

using norvane::testing::TempDir;

void store_bind_lan(const std::filesystem::path& dir, const char* value) {
  db::SqliteConnection conn(dir / "norvane.db", db::SqliteOptions{});
  conn.exec("CREATE TABLE IF NOT EXISTS app_settings (key VARCHAR(100) PRIMARY KEY, value TEXT)");
  if (value) conn.execute("INSERT INTO app_settings VALUES ('bind_lan', ?)", {value});
}

TEST(ResolveHost, ReadsBindLanFromTheDatabaseFile) {
  {
    TempDir dir;
    EXPECT_EQ(resolve_host(dir.path()), "127.0.0.1");
    EXPECT_FALSE(std::filesystem::exists(dir / "norvane.db")) << "no database may be created";
  }
  struct Case {
    const char* stored;
    const char* host;
  };
  const Case cases[] = {{"TRUE", "0.0.0.0"},  {"true", "0.0.0.0"}, {"false", "127.0.0.1"},
                        {" yes ", "0.0.0.0"},  // the guards read "yes" as true: so does the binding
                        {"on", "0.0.0.0"},    {"no", "127.0.0.1"}, {nullptr, "127.0.0.1"}};
  for (const auto& c : cases) {
    TempDir dir;
    store_bind_lan(dir.path(), c.stored);
    EXPECT_EQ(resolve_host(dir.path()), c.host) << (c.stored ? c.stored : "absent");
  }
}

TEST(ResolveHost, UnreadableOrEncryptedFilesBindToLoopback) {
  TempDir dir;
  const std::string garbage(4096, '\x5a');
  norvane::testing::write_file(dir / "norvane.db", garbage);
  EXPECT_EQ(resolve_host(dir.path()), "127.0.0.1");
  EXPECT_EQ(norvane::testing::read_file(dir / "norvane.db"), garbage) << "file must stay intact";

  TempDir encrypted;
  db::SqliteOptions options;
  options.key = std::string(64, 'a');
  {
    db::SqliteConnection conn(encrypted / "norvane.db", options);
    conn.exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT)");
    conn.exec("INSERT INTO app_settings VALUES ('bind_lan', 'true')");
  }
  EXPECT_EQ(resolve_host(encrypted.path()), "127.0.0.1");
}

TEST(Banner, PrintsTheAddressDataAndModules) {
  auto lines = banner_lines("NORVANE", "0.7.1", "0.0.0.0", 5002, "/data/NORVANE", {"kefra"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::string(50, '='));
  EXPECT_EQ(lines[1], "  NORVANE v0.7.1");
  EXPECT_EQ(lines[2], "  http://127.0.0.1:5002  (also reachable on this machine's LAN IP)");
  EXPECT_EQ(lines[3], "  Data: /data/NORVANE");
  EXPECT_EQ(lines[4], "  Modules: kefra");
  EXPECT_EQ(lines[5], lines[0]);
  EXPECT_EQ(banner_lines("NORVANE", "1", "127.0.0.1", 5000, "/d", {})[2],
            "  http://127.0.0.1:5000");
  const auto signed_in =
      banner_lines("NORVANE", "1", "0.0.0.0", 5000, "/d", {"kefra"}, "/login?token=abc");
  ASSERT_EQ(signed_in.size(), 7u);
  EXPECT_EQ(signed_in[3], "  Open (works once): http://127.0.0.1:5000/login?token=abc");
  EXPECT_EQ(signed_in[4], "  Data: /d");
}

// Listens on a port of the loopback interface for the life of the object.
class Listener {
 public:
  explicit Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(FindAvailablePort, SkipsTakenPortsAndNamesTheRange) {
  // A range above the usual ports and below the ephemeral ones (32768 and up on Linux), which
  // the machine's own outgoing connections take at random.
  const int base = 27310;
  Listener a(base), b(base + 1);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(find_available_port("127.0.0.1", base, 5), base + 2);
  EXPECT_EQ(find_available_port("0.0.0.0", base, 5), base + 2);
  try {
    find_available_port("127.0.0.1", base, 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No free port in 27310..27312");
  }
  EXPECT_TRUE(wait_for_server("127.0.0.1", base, 1.0));
  EXPECT_FALSE(wait_for_server("127.0.0.1", base + 3, 0.5));
}

TEST(Server, TwoProcessesCannotShareAPort) {
  web::App app;
  web::Server first(app);
  web::Server second(app);
  const int port = first.bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(second.bind("127.0.0.1", port), -1);
}

TEST(Heartbeat, ExpiresOnlyAfterAFirstBeatAndTheTimeout) {
  HeartbeatState state;
  EXPECT_FALSE(state.expired(1e9)) << "never ends the process before the first heartbeat";
  state.beat();
  const double now = HeartbeatState::monotonic_seconds();
  EXPECT_FALSE(state.expired(now + 179));
  EXPECT_TRUE(state.expired(now + 181));
}

TEST(DllLoadError, WalksTheChainOfCauses) {
  EXPECT_FALSE(is_dll_load_error(std::runtime_error("no such table")));
  try {
    try {
      throw std::runtime_error("DLL load failed while importing _sqlite3");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("start-up failed"));
    }
  } catch (const std::exception& e) {
    EXPECT_TRUE(is_dll_load_error(e));
  }
}

}  // namespace
}  // namespace norvane::runtime
