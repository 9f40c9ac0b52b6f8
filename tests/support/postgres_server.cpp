#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/db/postgres_connection.h"

namespace norvane::testing {

namespace {

namespace fs = std::filesystem;

struct ServerUser {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// PostgreSQL will not run as root: then the server runs as "nobody".
ServerUser server_user() {
  ServerUser user;
  if (::geteuid() != 0) return user;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) throw std::runtime_error("running as root and there is no user 'nobody'");
  user.switch_user = true;
  user.uid = nobody->pw_uid;
  user.gid = nobody->pw_gid;
  return user;
}

// Starts `argv` as the server user with its output appended to `log`. With `die_with_parent`
// the child is killed when this process ends, however it ends. Only async-signal-safe calls
// run between fork and exec.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool die_with_parent) {
  const ServerUser user = server_user();
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  if (user.switch_user) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
      ::_exit(126);
    }
  }
  // Set after the user switch, which would clear it.
  if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
    ::_exit(125);
  }
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ::execv(args[0], args.data());
  ::_exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void give_to_server_user(const fs::path& path) {
  const ServerUser user = server_user();
  if (!user.switch_user) return;
  if (::chown(path.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("cannot hand " + path.string() + " to the server user");
  }
}

}  // namespace

std::string postgres_bin_dir() {
  if (const char* env = std::getenv("NORVANE_PG_BIN"); env && *env) return env;
  std::string best;
  long best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "postgres") || !fs::exists(bin / "initdb")) continue;
    const long version = std::strtol(entry.path().filename().c_str(), nullptr, 10);
    if (version > best_version) {
      best_version = version;
      best = bin.string();
    }
  }
  if (best.empty()) {
    throw std::runtime_error(
        "PostgreSQL server binaries (initdb, postgres) not found under /usr/lib/postgresql/*/bin; "
        "install the Debian package 'postgresql' (scripts/install-deps does) or set "
        "NORVANE_PG_BIN");
  }
  return best;
}

PostgresServer& PostgresServer::instance() {
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() {
  const std::string bin = postgres_bin_dir();
  // The server user must be able to reach its folder inside ours.
  fs::permissions(dir_.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  const fs::path home = dir_ / "pg";
  fs::create_directory(home);
  give_to_server_user(home);
  socket_dir_ = home.string();
  const std::string data = (home / "data").string();
  const std::string log = (home / "server.log").string();

  const int initdb =
      wait_for(spawn({bin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                      "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
                     log, true));
  if (initdb != 0) {
    throw std::runtime_error("initdb failed (" + std::to_string(initdb) + "): " + read_file(log));
  }
  // Durability is of no use for a throwaway cluster, and costs time in every test.
  server_ = spawn({bin + "/postgres", "-D", data, "-k", socket_dir_, "-c",
                   "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                   "full_page_writes=off", "-c", "max_connections=100"},
                  log, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    try {
      db::PostgresConnection probe(address_of("postgres"));
      return;
    } catch (const std::exception&) {
    }
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the PostgreSQL test server exited: " + read_file(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the PostgreSQL test server did not accept connections: " +
                               read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PostgresServer::~PostgresServer() {
  if (server_ <= 0) return;
  // Immediate shutdown: nothing of a throwaway cluster needs to reach the disk.
  ::kill(server_, SIGQUIT);
  wait_for(server_);
  // A server process that was still finishing may add a file while the folder is removed;
  // a few more passes leave nothing behind.
  std::error_code ec;
  const fs::path home = dir_ / "pg";
  for (int pass = 0; pass < 5 && fs::exists(home, ec); ++pass) {
    fs::remove_all(home, ec);
    if (fs::exists(home, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string PostgresServer::address_of(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + socket_dir_ + "&user=postgres";
}

std::string PostgresServer::fresh_database() {
  const std::string name = "norvane_test_" + std::to_string(++databases_);
  db::PostgresConnection admin(address_of("postgres"));
  admin.exec("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
  return address_of(name);
}

}  // namespace norvane::testing
