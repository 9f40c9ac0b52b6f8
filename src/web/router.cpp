#include "web/router.h"

#include <algorithm>
#include <stdexcept>

namespace norvane::web {

RouteGroup& RouteGroup::route(std::vector<std::string> methods, std::string pattern,
                              std::string endpoint, Handler handler, std::optional<Access> access) {
  entries_.push_back({std::move(methods), std::move(pattern), std::move(endpoint),
                      std::move(handler), access, false});
  return *this;
}
RouteGroup& RouteGroup::get(std::string pattern, std::string endpoint, Handler handler,
                            std::optional<Access> access) {
  return route({"GET"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
}
RouteGroup& RouteGroup::post(std::string pattern, std::string endpoint, Handler handler,
                             std::optional<Access> access) {
  return route({"POST"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
}
RouteGroup& RouteGroup::put(std::string pattern, std::string endpoint, Handler handler,
                            std::optional<Access> access) {
  return route({"PUT"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
}
RouteGroup& RouteGroup::patch(std::string pattern, std::string endpoint, Handler handler,
                              std::optional<Access> access) {
  return route({"PATCH"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
}
RouteGroup& RouteGroup::del(std::string pattern, std::string endpoint, Handler handler,
                            std::optional<Access> access) {
  return route({"DELETE"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
}

RouteGroup& RouteGroup::post_files(std::string pattern, std::string endpoint, Handler handler,
                                   std::optional<Access> access) {
  route({"POST"}, std::move(pattern), std::move(endpoint), std::move(handler), access);
  entries_.back().takes_files = true;
  return *this;
}

void Router::add_group(const RouteGroup& group, const std::string& prefix) {
  std::string base = prefix;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  base += group.prefix();
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  for (const auto& entry : group.entries()) {
    std::string pattern = base + entry.pattern;
    if (pattern.empty()) pattern = "/";
    add(entry.methods, pattern, group.name() + "." + entry.endpoint, entry.handler,
        entry.access.value_or(group.access()), entry.takes_files);
  }
}

namespace {

bool methods_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& m) {
    return std::find(b.begin(), b.end(), m) != b.end();
  });
}

}  // namespace

// Two patterns have the same shape when they match exactly the same paths: the same literals
// and the same kinds of parameter at the same places, whatever the parameters are called.
bool Router::same_shape(const Compiled& a, const Compiled& b) {
  if (a.segments.size() != b.segments.size() || a.trailing_slash != b.trailing_slash) return false;
  for (size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].kind != b.segments[i].kind) return false;
    if (a.segments[i].kind == Segment::literal && a.segments[i].text != b.segments[i].text) {
      return false;
    }
  }
  return true;
}

// Of two routes that both match a path, the one whose first differing segment is the more
// specific (a literal before a number, a number before any text, any text before the rest of
// the path) wins, whatever the order they were added in.
bool Router::more_specific(const Compiled& a, const Compiled& b) {
  const size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.segments[i].kind != b.segments[i].kind) return a.segments[i].kind < b.segments[i].kind;
  }
  return a.segments.size() > b.segments.size();
}

void Router::add(std::vector<std::string> methods, const std::string& pattern, std::string endpoint,
                 Handler handler, Access access, bool takes_files) {
  Compiled route;
  route.methods = std::move(methods);
  if (std::find(route.methods.begin(), route.methods.end(), "GET") != route.methods.end() &&
      std::find(route.methods.begin(), route.methods.end(), "HEAD") == route.methods.end()) {
    route.methods.push_back("HEAD");
  }
  route.pattern = pattern;
  route.segments = compile(pattern, route.trailing_slash);
  route.endpoint = endpoint;
  route.handler = std::move(handler);
  route.access = access;
  route.takes_files = takes_files;
  if (by_endpoint_.count(endpoint)) {
    throw std::logic_error("endpoint registered twice: " + endpoint);
  }
  for (const auto& existing : routes_) {
    if (same_shape(existing, route) && methods_overlap(existing.methods, route.methods)) {
      throw std::logic_error("route " + pattern + " (" + endpoint + ") is already served by " +
                             existing.endpoint);
    }
  }
  by_endpoint_[endpoint] = routes_.size();
  routes_.push_back(std::move(route));
}

std::vector<Router::Segment> Router::compile(const std::string& pattern, bool& trailing_slash) {
  if (pattern.empty() || pattern[0] != '/') {
    throw std::invalid_argument("route pattern must start with '/': " + pattern);
  }
  std::vector<Segment> segments;
  trailing_slash = pattern.size() > 1 && pattern.back() == '/';
  size_t pos = 1;
  while (pos < pattern.size()) {
    size_t end = pattern.find('/', pos);
    if (end == std::string::npos) end = pattern.size();
    std::string part = pattern.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part.front() == '<' && part.back() == '>') {
      std::string inner = part.substr(1, part.size() - 2);
      Segment seg{Segment::any, inner};
      if (auto colon = inner.find(':'); colon != std::string::npos) {
        const std::string converter = inner.substr(0, colon);
        seg.text = inner.substr(colon + 1);
        if (converter == "int") {
          seg.kind = Segment::integer;
        } else if (converter == "path") {
          seg.kind = Segment::rest;
        } else if (converter != "string") {
          throw std::invalid_argument("unknown route converter: " + converter);
        }
      }
      segments.push_back(seg);
    } else {
      segments.push_back({Segment::literal, part});
    }
  }
  return segments;
}

bool Router::match_segments(const Compiled& route, const std::string& path,
                            std::map<std::string, std::string>& params) {
  if (path.empty() || path[0] != '/') return false;
  const bool path_trailing = path.size() > 1 && path.back() == '/';
  size_t pos = 1;
  for (size_t i = 0; i < route.segments.size(); ++i) {
    const Segment& seg = route.segments[i];
    if (seg.kind == Segment::rest) {
      if (pos >= path.size()) return false;
      params[seg.text] = path.substr(pos);
      return true;
    }
    if (pos > path.size()) return false;
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part.empty()) return false;
    switch (seg.kind) {
      case Segment::literal:
        if (part != seg.text) return false;
        break;
      case Segment::integer:
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            part.size() > 18) {
          return false;
        }
        params[seg.text] = part;
        break;
      default:
        params[seg.text] = part;
        break;
    }
    pos = end + 1;
  }
  if (route.segments.empty()) return path == "/";
  return pos >= path.size() && path_trailing == route.trailing_slash;
}

Router::Outcome Router::match(const std::string& method, const std::string& path,
                              Match& out) const {
  bool path_known = false;
  const Compiled* best = nullptr;
  std::map<std::string, std::string> best_params;
  for (const auto& route : routes_) {
    std::map<std::string, std::string> params;
    if (!match_segments(route, path, params)) continue;
    path_known = true;
    if (std::find(route.methods.begin(), route.methods.end(), method) == route.methods.end()) {
      continue;
    }
    if (!best || more_specific(route, *best)) {
      best = &route;
      best_params = std::move(params);
    }
  }
  if (!best) return path_known ? Outcome::method_not_allowed : Outcome::not_found;
  out.handler = &best->handler;
  out.endpoint = best->endpoint;
  out.params = std::move(best_params);
  out.access = best->access;
  out.takes_files = best->takes_files;
  return Outcome::found;
}

bool Router::has_endpoint(const std::string& endpoint) const {
  return by_endpoint_.count(endpoint) > 0;
}

std::string Router::url_for(const std::string& endpoint,
                            const std::map<std::string, std::string>& params) const {
  auto it = by_endpoint_.find(endpoint);
  if (it == by_endpoint_.end()) throw std::out_of_range("unknown endpoint: " + endpoint);
  const Compiled& route = routes_[it->second];
  std::string url;
  for (const auto& seg : route.segments) {
    url += '/';
    if (seg.kind == Segment::literal) {
      url += seg.text;
    } else {
      auto p = params.find(seg.text);
      if (p == params.end()) throw std::out_of_range("missing URL parameter: " + seg.text);
      url += p->second;
    }
  }
  if (url.empty() || route.trailing_slash) url += '/';
  return url;
}

}  // namespace norvane::web
