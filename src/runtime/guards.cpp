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

std::optional<web::Response> reject_forged_host_header(const GuardSettings& settings,
                                                       const web::Request& request) {
  if (!settings.server_mode && settings.bind_lan) {
    bool lan = false;
    try {
      lan = settings.bind_lan();
    } catch (...) {
      lan = false;
    }
    if (lan) return std::nullopt;
  }
  const std::string host = host_without_port(request.header("Host"));
  bool allowed;
  if (settings.server_mode) {
    allowed = !settings.deployment_hostname.empty() && host == settings.deployment_hostname;
  } else {
    allowed = std::find(kAllowedHosts.begin(), kAllowedHosts.end(), host) != kAllowedHosts.end();
  }
  if (allowed) return std::nullopt;
  return web::Response::text(400, "Bad Host header: '" + host + "' is not a loopback hostname.");
}

namespace {

bool is_safe_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Network location (host and port) of an Origin such as "http://127.0.0.1:5000".
std::string origin_netloc(const std::string& origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return "";
  std::string rest = origin.substr(scheme_end + 3);
  const auto path = rest.find_first_of("/?#");
  if (path != std::string::npos) rest.erase(path);
  return rest;
}

}  // namespace

std::optional<web::Response> reject_cross_site_writes(const web::Request& request) {
  if (is_safe_method(request.method)) return std::nullopt;
  const auto refused = web::Response::text(403, "Cross-site request refused.");
  if (request.has_header("Sec-Fetch-Site")) {
    const std::string site = request.header("Sec-Fetch-Site");
    if (site == "same-origin" || site == "none") return std::nullopt;
    return refused;
  }
  if (request.has_header("Origin")) {
    if (origin_netloc(request.header("Origin")) == request.header("Host")) return std::nullopt;
    return refused;
  }
  return std::nullopt;
}

std::optional<web::Response> restrict_admin_routes_to_loopback(const GuardSettings& settings,
                                                               const web::Request& request) {
  if (settings.server_mode || request.access != web::Access::this_computer) return std::nullopt;
  if (is_loopback_address(request.remote_addr)) return std::nullopt;
  return web::Response::text(403, "This action is only available on the computer running NORVANE.");
}

}  // namespace norvane::runtime
