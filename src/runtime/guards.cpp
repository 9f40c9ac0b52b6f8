#include "runtime/guards.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace norvane::runtime {

std::string host_without_port(const std::string& header) {
  const auto colon = header.rfind(':');
  return colon == std::string::npos ? header : header.substr(0, colon);
}

bool is_loopback_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  std::string text = address;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (auto percent = text.find('%'); percent != std::string::npos) text.erase(percent);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  return false;
}

namespace {

bool lan_binding_on(const GuardSettings& settings) {
  if (!settings.bind_lan) return false;
  try {
    return settings.bind_lan();
  } catch (...) {
    return false;  // unreadable (before the first migration): the network stays shut
  }
}

}  // namespace

std::optional<web::Response> reject_forged_host_header(const GuardSettings& settings,
                                                       const web::Request& request) {
  const std::string host = host_without_port(request.header("Host"));
  bool allowed;
  if (settings.server_mode) {
    allowed = !settings.deployment_hostname.empty() && host == settings.deployment_hostname;
  } else if (is_loopback_address(request.remote_addr)) {
    // This computer's browser names the server by a loopback name. Any other name from a
    // loopback peer is a page of some website whose name was rebound to 127.0.0.1, whatever the
    // network setting says.
    allowed = std::find(kAllowedHosts.begin(), kAllowedHosts.end(), host) != kAllowedHosts.end();
  } else {
    // A device of the local network names this computer by its address, which the program
    // cannot list; it gets in only while the network option is on, and then reaches only the
    // routes declared open to it (the access guard).
    allowed = lan_binding_on(settings);
  }
  if (allowed) return std::nullopt;
  return web::Response::text(400, "Bad Host header: '" + host + "' is not a loopback hostname.");
}

namespace {

bool is_safe_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

std::optional<web::Response> reject_cross_site_writes(const web::Request& request) {
  if (is_safe_method(request.method) || !web::is_cross_site(request)) return std::nullopt;
  return web::Response::text(403, "Cross-site request refused.");
}

std::optional<web::Response> restrict_admin_routes_to_loopback(const GuardSettings& settings,
                                                               const web::Request& request) {
  if (settings.server_mode || request.access != web::Access::this_computer) return std::nullopt;
  if (is_loopback_address(request.remote_addr)) return std::nullopt;
  return web::Response::text(403, "This action is only available on the computer running NORVANE.");
}

}  // namespace norvane::runtime
