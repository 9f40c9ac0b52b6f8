#include "tests/support/test_server.h"

#include <stdexcept>

namespace norvane::testing {

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) {
  runtime::Config config;
  config.app_version = "0.7.1";
  config.data_dir = dir_.path();
  config.database_uri = "sqlite:///" + (dir_.path() / "norvane.db").string();
  config.auto_backup_on_start = false;
  if (options.configure) options.configure(config);
  runtime::CreateOptions create;
  create.catalog = options.catalog;
  create.bundle_dir = NORVANE_SOURCE_DIR;
  app_ = runtime::create_app(config, create);
  app_->exit_process = [this](int) { ++exit_calls_; };
  if (options.before_serving) options.before_serving(*app_);
  server_ = std::make_unique<web::Server>(app_->web);
  port_ = server_->bind("127.0.0.1", 0);
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { server_->listen(); });
  while (!server_->running())
    std::this_thread::yield();
}

TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Client TestServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

std::pair<int, nlohmann::json> TestServer::send_json(const std::string& method,
                                                     const std::string& path,
                                                     const nlohmann::json& body) const {
  const httplib::Headers same_origin = {{"Sec-Fetch-Site", "same-origin"}};
  const std::string text = body.is_null() ? "" : body.dump();
  auto c = client();
  httplib::Result answer = method == "POST"  ? c.Post(path, same_origin, text, "application/json")
                           : method == "PUT" ? c.Put(path, same_origin, text, "application/json")
                           : method == "PATCH"
                               ? c.Patch(path, same_origin, text, "application/json")
                           : method == "DELETE" ? c.Delete(path, same_origin)
                                                : c.Get(path, same_origin);
  if (!answer) throw std::runtime_error(method + " " + path + ": no answer");
  return {answer->status,
          answer->body.empty() ? nlohmann::json() : nlohmann::json::parse(answer->body)};
}

}  // namespace norvane::testing
