#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "web/app.h"

namespace norvane::web {

struct ServerOptions {
  // Browsers open about six connections per origin and keep them alive; polling pages, uploads
  // and heartbeats from several tabs must never queue behind each other.
  size_t threads = 48;
  size_t max_body_bytes = 32 * 1024 * 1024;
};

// The HTTP server: serves an App concurrently on one host and port.
class Server {
 public:
  explicit Server(const App& app, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; port 0 picks a free ephemeral port. Returns the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when the server could not run.
  bool listen();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::web
