#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "web/app.h"

namespace norvane::web {

struct ServerOptions {
  // Every connection is served by a thread of its own, so a slow or idle client holds only its
  // own; beyond this many open connections new ones are refused.
  size_t max_connections = 1024;
  // JSON, form and other bodies of routes that take no files; upload routes have their own
  // limits (UploadLimits).
  size_t max_body_bytes = 1024 * 1024;
  size_t max_header_bytes = 64 * 1024;  // request line and header fields together
  size_t max_headers = 100;
  // The whole request head must arrive within this time: a client that trickles it in a line at
  // a time is dropped.
  double header_timeout_seconds = 10;
  // The longest silence while a body arrives, and while an answer is being taken.
  double body_timeout_seconds = 30;
  // How long a kept-alive connection may wait for its next request.
  double idle_timeout_seconds = 5;
};

// The HTTP/1.1 server: serves an App on one host and port, each connection on its own thread.
class Server {
 public:
  explicit Server(const App& app, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; port 0 picks a free ephemeral port. Returns the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when the server could not run. It returns once the
  // requests that were running when stop() was called have been answered.
  bool listen();
  // Stops taking connections at once (the port is free when this returns); running requests
  // finish, idle connections are closed. Safe from any thread, also from a request's handler.
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::web
