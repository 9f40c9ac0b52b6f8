#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "web/http.h"
#include "web/router.h"
#include "web/templates.h"

namespace norvane::runtime {

// Beside the database: the secret of the running program, readable by its user alone.
inline constexpr const char* kAccessTokenFile = "access.token";
inline constexpr const char* kLoginPath = "/login";
inline constexpr const char* kLoginLinkPath = "/api/login-link";

// Keeps the program to the user who started it. Any account of the computer can reach a port
// on the loopback interface, so every request must prove it comes from this user: a session
// cookie, set by a one-time sign-in address that only this user was shown (the terminal's
// banner, the browser the program opened), or the access token itself as a bearer token, for
// the user's own scripts, read from a file only this user can read.
//
// Thread use: built before the server starts; request threads then mint and redeem one-time
// addresses concurrently (under a lock) and read the rest.
class AccessControl {
 public:
  // A fresh token, and a session secret that never leaves the process except as the cookie.
  AccessControl();

  // Writes the token to <data_dir>/access.token with mode 0600. Throws when it cannot: a
  // program nobody can sign in to is of no use.
  void write_token_file(const std::filesystem::path& data_dir) const;

  const std::string& token() const { return token_; }
  const std::string& cookie_name() const { return cookie_name_; }

  // A new one-time sign-in path ("/login?token=..."), valid for one use.
  std::string mint_login_path();
  // Uses up a one-time code: true the first time, false ever after or for an unknown one.
  bool redeem(const std::string& code);

  // The request carries this user's session cookie or the token as a bearer token.
  bool admits(const web::Request& request) const;
  // "name=value; HttpOnly; SameSite=Strict; Path=/".
  std::string session_cookie() const;

  // Outstanding one-time addresses kept at most; minting more forgets the oldest.
  static constexpr size_t kMaxPendingLogins = 16;

 private:
  std::string token_;
  std::string session_;
  std::string cookie_name_;
  mutable std::mutex mutex_;
  std::deque<std::string> pending_;
};

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

// The guard: refuses with 401 every request that does not come from the user who started the
// program. The sign-in address and the identity probe of a second launch (which tells only the
// program's name, version and process id) are open; routes declared open to the local network
// keep their own token for clients on other machines.
std::optional<web::Response> require_access(const AccessControl& access,
                                            const web::Templates& templates,
                                            const web::Request& request);

// GET /login (one-time address: sets the session cookie, then the home page) and
// POST /api/login-link (a fresh one-time address, for a second launch that opens this one).
web::RouteGroup access_routes(AccessControl& access, const web::Templates& templates);

// The answer to a request that could not prove who sent it: 401, a page that says how to open
// the program for a browser, {"ok": false, "error": "authentication_required"} for the rest.
web::Response access_required(const web::Templates& templates, const web::Request& request,
                              bool spent_address = false);

}  // namespace norvane::runtime
