#include "web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace norvane::web {

namespace {

// The request as the handlers see it, without its body.
Request to_request(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  for (const auto& [name, value] : in.headers)
    out.headers.emplace(name, value);
  for (const auto& [name, value] : in.params)
    out.query.emplace(name, value);
  out.remote_addr = in.remote_addr;
  out.remote_port = in.remote_port;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The fields of an application/x-www-form-urlencoded body.
void parse_urlencoded(std::string_view body, std::multimap<std::string, std::string>& form) {
  while (!body.empty()) {
    const size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      form.emplace(form_decode(pair.substr(0, equals)), equals == std::string_view::npos
                                                            ? std::string()
                                                            : form_decode(pair.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

// Reading stopped without a refusal of ours: the server's own size check on the announced
// length, or a client that went away or sent a broken body.
Error unread_body(const httplib::Response& raw, std::uint64_t limit, bool upload) {
  if (raw.status == 413) {
    return upload ? TooLarge("The upload is larger than " + megabytes_text(limit) +
                             " in all. Send the files in smaller groups.")
                  : TooLarge("The request is larger than " + megabytes_text(limit) + ".");
  }
  return InvalidInput("The request body could not be read.");
}

// Reads the body into the request: a multipart body part by part (files straight to temporary
// files for routes that take them), anything else into memory up to `max_body`. Returns why
// the body was refused, if it was.
std::optional<Error> read_body(const httplib::Request& in, const httplib::ContentReader& reader,
                               bool takes_files, const UploadOptions& uploads, size_t max_body,
                               Request& out, const httplib::Response& raw) {
  // HTTP/1.1: a request with neither Content-Length nor Transfer-Encoding has no body.
  // Command-line clients send a bare POST that way; waiting for one would only time out.
  if (!in.has_header("Content-Length") && !in.has_header("Transfer-Encoding")) {
    return std::nullopt;
  }
  if (in.is_multipart_form_data()) {
    UploadOptions options = uploads;
    if (!takes_files) options.limits.max_total_bytes = max_body;
    MultipartReceiver receiver(options, takes_files);
    const bool read = reader(
        [&](const httplib::MultipartFormData& part) {
          return receiver.begin_part(part.name, part.filename, part.content_type);
        },
        [&](const char* data, size_t size) { return receiver.write(data, size); });
    if (read && receiver.finish()) {
      out.files = receiver.take_files();
      out.form = receiver.take_fields();
      return std::nullopt;
    }
    if (receiver.refusal()) return *receiver.refusal();
    return unread_body(raw, options.limits.max_total_bytes, takes_files);
  }
  std::string body;
  bool too_large = false;
  const bool read = reader([&](const char* data, size_t size) {
    if (body.size() + size > max_body) {
      too_large = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (too_large) return TooLarge("The request is larger than " + megabytes_text(max_body) + ".");
  if (!read) return unread_body(raw, max_body, false);
  if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    parse_urlencoded(body, out.form);
  }
  out.body = std::move(body);
  return std::nullopt;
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

void send(Response response, httplib::Response& out) {
  out.status = response.status;
  for (const auto& [name, value] : response.headers)
    out.set_header(name, value);
  if (response.file) {
    stream_file(response, out);
  } else {
    out.set_content(std::move(response.body), response.content_type);
  }
}

}  // namespace

struct Server::Impl {
  const App& app;
  ServerOptions options;
  httplib::Server server;
  Impl(const App& a, ServerOptions o) : app(a), options(o) {}

  // GET, HEAD and OPTIONS: no body worth streaming.
  void serve(const httplib::Request& in, httplib::Response& out) const {
    Request request = to_request(in);
    request.body = in.body;
    send(app.handle(request), out);
  }

  // Methods with a body: the route and the guards are decided before the body is read, and
  // the body is read as the route wants it.
  void serve_with_body(const httplib::Request& in, httplib::Response& out,
                       const httplib::ContentReader& reader) const {
    Request request = to_request(in);
    const App::Admission admission = app.admit(request);
    if (admission.answer) {
      send(app.respond(request, admission), out);
      out.set_header("Connection", "close");  // the unread body makes the connection unusable
      return;
    }
    if (auto refusal = read_body(in, reader, admission.takes_files, app.uploads(),
                                 options.max_body_bytes, request, out)) {
      send(app.answer(request, *refusal), out);
      out.set_header("Connection", "close");
      return;
    }
    send(app.respond(request, admission), out);
  }
};

Server::Server(const App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, options)) {
  const size_t threads = options.threads;
  impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The announced length is checked before anything is read; the readers check the rest.
  impl_->server.set_payload_max_length(std::max<std::uint64_t>(
      options.max_body_bytes,
      app.uploads().folder.empty() ? 0 : app.uploads().limits.max_total_bytes));
  impl_->server.set_keep_alive_timeout(5);
  // The library's default also sets SO_REUSEPORT, which lets a second process bind the same
  // port and take half the connections. Only SO_REUSEADDR: a restart may reuse a port whose
  // old connections are still closing.
  impl_->server.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto plain = [this](const httplib::Request& in, httplib::Response& out) {
    impl_->serve(in, out);
  };
  auto with_body = [this](const httplib::Request& in, httplib::Response& out,
                          const httplib::ContentReader& reader) {
    impl_->serve_with_body(in, out, reader);
  };
  impl_->server.Get(".*", plain);
  impl_->server.Options(".*", plain);
  impl_->server.Post(".*", with_body);
  impl_->server.Put(".*", with_body);
  impl_->server.Patch(".*", with_body);
  impl_->server.Delete(".*", with_body);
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
