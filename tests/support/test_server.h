#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <thread>

#include "runtime/app.h"
#include "tests/support/temp_dir.h"
#include "web/server.h"

namespace norvane::testing {

// The real application and HTTP server, in this process, on an ephemeral loopback port, over
// a fresh data directory.
class TestServer {
 public:
  struct Options {
    std::function<void(runtime::Config&)> configure{};
    runtime::ModuleCatalog catalog{};  // empty: the built-in one
    // Called once the application is built and before the server starts: adds test routes.
    std::function<void(runtime::Application&)> before_serving{};
  };
  TestServer();
  explicit TestServer(Options options);
  ~TestServer();

  runtime::Application& app() { return *app_; }
  int port() const { return port_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  // A client with the Host header of a browser on this machine.
  httplib::Client client() const;
  // A JSON request as the program's pages send it (same-origin): GET, POST, PUT, PATCH or
  // DELETE. Gives the status and the parsed answer (null for an empty body).
  std::pair<int, nlohmann::json> send_json(const std::string& method, const std::string& path,
                                           const nlohmann::json& body = nullptr) const;
  int exit_calls() const { return exit_calls_; }

 private:
  TempDir dir_;
  std::unique_ptr<runtime::Application> app_;
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int exit_calls_ = 0;
};

}  // namespace norvane::testing
