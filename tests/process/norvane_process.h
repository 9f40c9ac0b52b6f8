#pragma once

// The norvane binary started as a user would, with its output collected, for the process tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace norvane::testing {

class Process {
 public:
  explicit Process(const std::filesystem::path& data_dir) : data_dir_(data_dir) {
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
  // The access token the running program wrote to its data folder.
  std::string token() const {
    std::ifstream in(data_dir_ / "access.token");
    std::string token;
    std::getline(in, token);
    return token;
  }
  // A client signed in as the user's own scripts are: the token as a bearer token.
  httplib::Client client() const { return client_for(port(), token()); }
  static httplib::Client client_for(int port, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    client.set_bearer_token_auth(token.c_str());
    return client;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  std::filesystem::path data_dir_;
  pid_t pid_ = 0;
  int fd_ = -1;
  bool exited_ = false;
  std::string output_;
};

}  // namespace norvane::testing
