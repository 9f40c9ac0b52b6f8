#include "runtime/port_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace norvane::runtime {

bool accepts_connection(const std::string& address, int port, int timeout_ms) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool connected = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, timeout_ms) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      connected = error == 0;
    }
  }
  ::close(fd);
  return connected;
}

std::string probe_address(const std::string& host) {
  return host == "0.0.0.0" ? "127.0.0.1" : host;
}

int find_available_port(const std::string& host, int start_port, int attempts) {
  const std::string address = probe_address(host);
  for (int port = start_port; port < start_port + attempts; ++port) {
    if (!accepts_connection(address, port, 500)) return port;
  }
  throw std::runtime_error("No free port in " + std::to_string(start_port) + ".." +
                           std::to_string(start_port + attempts));
}

bool wait_for_server(const std::string& host, int port, double timeout_seconds) {
  const std::string address = probe_address(host);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds));
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connection(address, port, 500)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace norvane::runtime
