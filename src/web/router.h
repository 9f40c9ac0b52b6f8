#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace norvane::web {

using Handler = std::function<Response(Request&)>;

// A set of routes registered together under one URL prefix, with endpoint names
// "<group>.<name>" (the names that templates and nav tabs link to). The group says who may
// reach its routes; a single route may say so for itself.
class RouteGroup {
 public:
  // `prefix` is the group's own path under the prefix it is mounted at ("/invoices").
  explicit RouteGroup(std::string name, std::string prefix = "",
                      Access access = Access::this_computer)
      : name_(std::move(name)), prefix_(std::move(prefix)), access_(access) {}

  // Patterns use "<name>" for one path segment, "<int:name>" for digits and "<path:name>" for
  // the rest of the path. Without `access` a route takes the group's.
  RouteGroup& route(std::vector<std::string> methods, std::string pattern, std::string endpoint,
                    Handler handler, std::optional<Access> access = std::nullopt);
  RouteGroup& get(std::string pattern, std::string endpoint, Handler handler,
                  std::optional<Access> access = std::nullopt);
  RouteGroup& post(std::string pattern, std::string endpoint, Handler handler,
                   std::optional<Access> access = std::nullopt);
  RouteGroup& put(std::string pattern, std::string endpoint, Handler handler,
                  std::optional<Access> access = std::nullopt);
  RouteGroup& patch(std::string pattern, std::string endpoint, Handler handler,
                    std::optional<Access> access = std::nullopt);
  RouteGroup& del(std::string pattern, std::string endpoint, Handler handler,
                  std::optional<Access> access = std::nullopt);
  // A POST route that takes files: a multipart body streams to temporary files, handed to the
  // handler as the request's `files`. Other routes refuse files.
  RouteGroup& post_files(std::string pattern, std::string endpoint, Handler handler,
                         std::optional<Access> access = std::nullopt);

  struct Entry {
    std::vector<std::string> methods;
    std::string pattern;
    std::string endpoint;
    Handler handler;
    std::optional<Access> access;
    bool takes_files = false;
  };
  const std::string& name() const { return name_; }
  const std::string& prefix() const { return prefix_; }
  Access access() const { return access_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::string name_;
  std::string prefix_;
  Access access_;
  std::vector<Entry> entries_;
};

// Matches a path to the most specific route that serves it: literal segments rank above
// parameters, so the order of registration never decides. Registering an endpoint name twice,
// or a second route for the same paths and methods, is a programming error and throws.
class Router {
 public:
  void add_group(const RouteGroup& group, const std::string& prefix = "");
  void add(std::vector<std::string> methods, const std::string& pattern, std::string endpoint,
           Handler handler, Access access = Access::this_computer, bool takes_files = false);

  struct Match {
    const Handler* handler = nullptr;
    std::string endpoint;
    std::map<std::string, std::string> params;
    Access access = Access::this_computer;
    bool takes_files = false;
  };
  enum class Outcome { found, method_not_allowed, not_found };
  Outcome match(const std::string& method, const std::string& path, Match& out) const;

  // Builds the URL of a named endpoint; unknown names and missing parameters throw.
  std::string url_for(const std::string& endpoint,
                      const std::map<std::string, std::string>& params = {}) const;
  bool has_endpoint(const std::string& endpoint) const;

 private:
  struct Segment {
    enum Kind { literal, integer, any, rest } kind;  // most specific first
    std::string text;                                // literal text, or the parameter name
  };
  struct Compiled {
    std::vector<std::string> methods;
    std::string pattern;
    std::vector<Segment> segments;
    bool trailing_slash = false;
    std::string endpoint;
    Handler handler;
    Access access = Access::this_computer;
    bool takes_files = false;
  };
  static std::vector<Segment> compile(const std::string& pattern, bool& trailing_slash);
  static bool match_segments(const Compiled& route, const std::string& path,
                             std::map<std::string, std::string>& params);
  static bool same_shape(const Compiled& a, const Compiled& b);
  static bool more_specific(const Compiled& a, const Compiled& b);

  std::vector<Compiled> routes_;
  std::map<std::string, size_t> by_endpoint_;
};

}  // namespace norvane::web
