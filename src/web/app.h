#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/router.h"
#include "web/templates.h"

namespace norvane::web {

// A request guard runs before routing; the first guard that answers ends the request.
using Guard = std::function<std::optional<Response>(const Request&)>;
// Values every rendered page receives (the shell context), computed per request.
using ContextProvider = std::function<nlohmann::json(const Request&)>;

// The web application: guards, routes, static folders, templates and the mapping of failures
// to answers. It knows nothing of the business; the runtime wires it.
//
// Thread use: everything is added while the application is built, on one thread; afterwards
// the server's threads call handle() concurrently and only read it, so guards, handlers and
// the context provider must themselves be safe to call from several threads at once.
class App {
 public:
  Router& router() { return router_; }
  const Router& router() const { return router_; }
  Templates& templates() { return templates_; }
  const Templates& templates() const { return templates_; }

  void add_guard(std::string name, Guard guard);
  std::vector<std::string> guard_names() const;
  void mount_static(std::string url_prefix, std::filesystem::path folder);
  void set_context_provider(ContextProvider provider) { context_ = std::move(provider); }

  // Renders a page template with the shell context merged under the page's own values.
  Response render(const Request& request, const std::string& name,
                  const nlohmann::json& values = nlohmann::json::object(), int status = 200) const;
  std::string url_for(const std::string& endpoint,
                      const std::map<std::string, std::string>& params = {}) const {
    return router_.url_for(endpoint, params);
  }

  // Finds the route, runs the guards (the request then names the route's endpoint and access),
  // the route's handler and the error mapping. Never throws. No answer may be shown inside a
  // frame of another page.
  Response handle(Request& request) const;

 private:
  Response answer(Request& request) const;
  std::optional<Response> serve_static(const Request& request) const;

  Router router_;
  Templates templates_;
  std::vector<std::pair<std::string, Guard>> guards_;
  std::vector<std::pair<std::string, std::filesystem::path>> static_mounts_;
  ContextProvider context_;
};

// Content type for a file name, from its extension.
std::string content_type_for(const std::filesystem::path& path);

}  // namespace norvane::web
