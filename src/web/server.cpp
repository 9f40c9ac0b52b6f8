#include "web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <fstream>

namespace norvane::web {

namespace {

Request to_request(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  for (const auto& [name, value] : in.headers)
    out.headers.emplace(name, value);
  for (const auto& [name, value] : in.params)
    out.query.emplace(name, value);
  for (const auto& [name, part] : in.files) {
    if (part.filename.empty()) {
      out.form.emplace(name, part.content);
    } else {
      out.files.push_back({name, part.filename, part.content_type, part.content});
    }
  }
  out.body = in.body;
  out.remote_addr = in.remote_addr;
  out.remote_port = in.remote_port;
  return out;
}

// Sends a file in 64 KiB chunks; the file (and a temporary one's removal) lives until the
// connection has taken the last byte.
void stream_file(const Response& response, httplib::Response& out) {
  auto body = response.file;
  auto in = std::make_shared<std::ifstream>(body->path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(body->path, ec);
  if (!*in || ec) {
    out.status = 404;
    out.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  out.set_content_provider(
      static_cast<size_t>(size), response.content_type,
      [in](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        in->seekg(static_cast<std::streamoff>(offset));
        const size_t want = std::min(length, sizeof buffer);
        in->read(buffer, static_cast<std::streamsize>(want));
        const auto got = in->gcount();
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<size_t>(got));
      },
      [body, in](bool) { in->close(); });
}

}  // namespace

struct Server::Impl {
  const App& app;
  httplib::Server server;
  explicit Impl(const App& a) : app(a) {}
};

Server::Server(const App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app)) {
  const size_t threads = options.threads;
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl_->server.set_payload_max_length(options.max_body_bytes);
  impl_->server.set_keep_alive_timeout(5);
  // The library's default also sets SO_REUSEPORT, which lets a second process bind the same
  // port and take half the connections. Only SO_REUSEADDR: a restart may reuse a port whose
  // old connections are still closing.
  impl_->server.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto dispatch = [this](const httplib::Request& in, httplib::Response& out) {
    Request request = to_request(in);
    Response response = impl_->app.handle(request);
    out.status = response.status;
    for (const auto& [name, value] : response.headers)
      out.set_header(name, value);
    if (response.file) {
      stream_file(response, out);
    } else {
      out.set_content(std::move(response.body), response.content_type);
    }
  };
  impl_->server.Get(".*", dispatch);
  impl_->server.Post(".*", dispatch);
  impl_->server.Put(".*", dispatch);
  impl_->server.Patch(".*", dispatch);
  impl_->server.Delete(".*", dispatch);
  impl_->server.Options(".*", dispatch);
}

Server::~Server() {
  stop();
}

int Server::bind(const std::string& host, int port) {
  if (port == 0) return impl_->server.bind_to_any_port(host);
  return impl_->server.bind_to_port(host, port) ? port : -1;
}

bool Server::listen() {
  return impl_->server.listen_after_bind();
}

void Server::stop() {
  if (impl_->server.is_running()) impl_->server.stop();
}

bool Server::running() const {
  return impl_->server.is_running();
}

}  // namespace norvane::web
