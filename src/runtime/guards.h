#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace norvane::runtime {

inline const std::vector<std::string> kAllowedHosts = {"127.0.0.1", "localhost"};

// The host of a Host header: everything before the last colon ("localhost:5000" -> "localhost").
std::string host_without_port(const std::string& header);
// True for 127.0.0.0/8 and ::1, also written as an IPv4-mapped IPv6 address; false for
// anything unparsable.
bool is_loopback_address(const std::string& address);

struct GuardSettings {
  bool server_mode = false;
  std::string deployment_hostname;
  // Reads bind_lan; a failure (the settings table may not exist yet) keeps the network shut.
  std::function<bool()> bind_lan;
};

std::optional<web::Response> reject_forged_host_header(const GuardSettings& settings,
                                                       const web::Request& request);
std::optional<web::Response> reject_cross_site_writes(const web::Request& request);
// Every route not declared open to the local network refuses a client on any other address
// than this computer's, in local mode.
std::optional<web::Response> restrict_admin_routes_to_loopback(const GuardSettings& settings,
                                                               const web::Request& request);

}  // namespace norvane::runtime
