// Starts the norvane binary as a user would and talks to it over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using norvane::testing::TempDir;

class Process {
 public:
  explicit Process(const std::filesystem::path& data_dir) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_strings = {"NORVANE_DATA_DIR=" + data_dir.string(),
                                            "NORVANE_NO_BROWSER=1", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("NORVANE_", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0) {
        env_strings.push_back(entry);
      }
    }
    std::vector<char*> env;
    for (auto& s : env_strings)
      env.push_back(s.data());
    env.push_back(nullptr);
    std::string binary = NORVANE_BINARY;
    char* argv[] = {binary.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // Reads output until `pattern` appears or the timeout passes.
  std::string read_until(const std::string& pattern, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(pattern) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return output_;
  }

  // Exit status, or -1 when it did not end within the timeout.
  int wait_exit(int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // After the process ended: everything it wrote is in the pipe until end of file.
  void drain() {
    char buffer[4096];
    for (int idle = 0; idle < 100;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) return;
      if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
      } else {
        ++idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  int port() const {
    std::smatch m;
    static const std::regex address(R"(http://127\.0\.0\.1:(\d+))");
    return std::regex_search(output_, m, address) ? std::stoi(m[1]) : 0;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  bool exited_ = false;
  std::string output_;
};

const std::string kRule(50, '=');

TEST(Process, PrintsTheBannerServesAndShutsDownCleanly) {
  TempDir dir;
  Process norvane(dir.path());
  const std::string out = norvane.read_until("  Modules: ");
  ASSERT_NE(out.find(kRule + "\n  NORVANE v"), std::string::npos) << out;
  EXPECT_NE(out.find("  Data: " + dir.path().string()), std::string::npos) << out;
  ASSERT_GT(norvane.port(), 0) << out;

  httplib::Client client("127.0.0.1", norvane.port());
  auto instance = client.Get("/api/instance");
  ASSERT_TRUE(instance);
  EXPECT_NE(instance->body.find("\"pid\":" + std::to_string(norvane.pid())), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "uploads"));
  EXPECT_TRUE(std::filesystem::exists(dir / "norvane.db"));

  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(norvane.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.lock"));
}

TEST(Process, ASecondLaunchOnTheSameDataOpensTheRunningOneInsteadOfStarting) {
  TempDir dir;
  Process first(dir.path());
  first.read_until("  Modules: ");
  ASSERT_GT(first.port(), 0) << first.output();
  EXPECT_EQ(norvane::testing::read_file(dir / "instance.lock"),
            "{\"pid\":" + std::to_string(first.pid()) +
                ",\"port\":" + std::to_string(first.port()) + "}");

  // Without a terminal to ask on, the second launch points at the first and ends.
  Process second(dir.path());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_NE(second.output().find("NORVANE is already running: http://127.0.0.1:" +
                                 std::to_string(first.port()) + "/"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find(kRule), std::string::npos) << "it must not serve";

  httplib::Client client("127.0.0.1", first.port());
  ASSERT_TRUE(client.Get("/api/instance"));
  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Process, TwoLaunchesAtTheSameMomentNeverBothServe) {
  TempDir dir;
  Process a(dir.path());
  Process b(dir.path());
  // One of them finds the data taken and ends by itself; the other serves.
  Process* serving = nullptr;
  for (int i = 0; i < 60 && !serving; ++i) {
    if (a.wait_exit(1) == 0)
      serving = &b;
    else if (b.wait_exit(1) == 0)
      serving = &a;
  }
  ASSERT_TRUE(serving) << a.output() << b.output();
  serving->read_until("  Modules: ");
  ASSERT_GT(serving->port(), 0) << serving->output();
  httplib::Client client("127.0.0.1", serving->port());
  client.Post("/shutdown", "", "text/plain");
  EXPECT_EQ(serving->wait_exit(), 0);
}

TEST(Process, CtrlCSaysGoodbyeAndExitsNormally) {
  TempDir dir;
  Process norvane(dir.path());
  norvane.read_until("  Modules: ");
  ASSERT_GT(norvane.port(), 0) << norvane.output();
  ::kill(norvane.pid(), SIGINT);
  EXPECT_EQ(norvane.wait_exit(), 0);
  EXPECT_NE(norvane.output().find("\n  NORVANE stopped."), std::string::npos) << norvane.output();
}

TEST(Process, ADatabaseThatIsNotOneStopsTheStartAndIsKept) {
  TempDir dir;
  const std::string notes = "my notes, saved under the wrong name\n";
  norvane::testing::write_file(dir / "norvane.db", notes);
  Process norvane(dir.path());
  EXPECT_EQ(norvane.wait_exit(), 1) << norvane.output();
  EXPECT_NE(norvane.output().find("is encrypted but no key was found"), std::string::npos)
      << norvane.output();
  EXPECT_EQ(norvane::testing::read_file(dir / "norvane.db"), notes);
}

}  // namespace
