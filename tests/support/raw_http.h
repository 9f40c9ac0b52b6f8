#pragma once

// A raw TCP client for tests that must see what the server does on the wire: bytes sent as
// given, answers read as they come, the connection's end observed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace norvane::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& other) noexcept
      : fd_(other.fd_), connected_(other.connected_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
  }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends everything; false when the server stopped taking it (it closed the connection).
  bool send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  // One whole answer (head and a Content-Length body), or nothing when the connection ended
  // or nothing came within the wait.
  std::optional<std::string> answer(int wait_ms = 10000) {
    while (true) {
      const size_t head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t length = 0;
        const size_t field = lower(pending_.substr(0, head_end)).find("\r\ncontent-length:");
        if (field != std::string::npos) length = std::stoul(pending_.substr(field + 17));
        if (pending_.size() >= head_end + 4 + length) {
          std::string whole = pending_.substr(0, head_end + 4 + length);
          pending_.erase(0, whole.size());
          return whole;
        }
      }
      if (!read_more(wait_ms)) return std::nullopt;
    }
  }

  // True when the server closed the connection (end of file or reset) within the wait, after
  // any bytes still to come.
  bool closed_by_server(int wait_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }

  const std::string& unread() const { return pending_; }

  static std::string lower(std::string text) {
    for (auto& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

 private:
  bool read_more(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// The status code of an answer's first line, or 0.
inline int status_of(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The value of a header of an answer ("" when absent); the name in lower case.
inline std::string header_of(const std::string& answer, const std::string& lower_name) {
  const std::string head = RawConnection::lower(answer.substr(0, answer.find("\r\n\r\n")));
  const size_t at = head.find("\r\n" + lower_name + ":");
  if (at == std::string::npos) return "";
  size_t start = at + 2 + lower_name.size() + 1;
  while (start < answer.size() && answer[start] == ' ')
    ++start;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

inline std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

}  // namespace norvane::testing
