#include "web/http.h"

#include <cctype>
#include <charconv>

#include "core/base/error.h"

namespace norvane::web {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

std::string Request::header(std::string_view name, std::string fallback) const {
  auto it = headers.find(name);
  return it == headers.end() ? fallback : it->second;
}

bool Request::has_header(std::string_view name) const {
  return headers.find(name) != headers.end();
}

std::optional<std::string> Request::param(std::string_view name) const {
  const std::string key(name);
  if (auto it = query.find(key); it != query.end()) return it->second;
  if (auto it = form.find(key); it != form.end()) return it->second;
  return std::nullopt;
}

std::string Request::param_or(std::string_view name, std::string fallback) const {
  auto value = param(name);
  return value ? *value : fallback;
}

const std::string& Request::path_param(const std::string& name) const {
  static const std::string empty;
  auto it = path_params.find(name);
  return it == path_params.end() ? empty : it->second;
}

long long Request::path_int(const std::string& name) const {
  const std::string& text = path_param(name);
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) throw NotFound();
  return value;
}

namespace {

// The parser keeps a node for every open bracket: a small body of nothing but "[" would take
// a hundred times its size in memory. No answer of this program nests anywhere near this deep.
constexpr int kMaxJsonDepth = 256;

bool nests_too_deep(const std::string& body) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

template <typename Json>
Json parse_body(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  if (nests_too_deep(body)) throw InvalidInput("The request body is nested too deeply.");
  auto parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw InvalidInput("The request body is not valid JSON.");
  if (parsed.is_null()) return Json::object();
  return parsed;
}

}  // namespace

nlohmann::json Request::json() const {
  return parse_body<nlohmann::json>(body);
}

nlohmann::ordered_json Request::ordered_json() const {
  return parse_body<nlohmann::ordered_json>(body);
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Response Response::json(const nlohmann::json& value, int status) {
  Response r;
  r.status = status;
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.content_type = "application/json";
  return r;
}

Response Response::json_ordered(const nlohmann::ordered_json& value, int status) {
  Response r;
  r.status = status;
  r.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  r.content_type = "application/json";
  return r;
}

Response Response::redirect(std::string location, int status) {
  Response r;
  r.status = status;
  r.set_header("Location", std::move(location));
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  return r;
}

namespace {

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

bool is_cross_site(const Request& request) {
  if (request.has_header("Sec-Fetch-Site")) {
    const std::string site = request.header("Sec-Fetch-Site");
    return site != "same-origin" && site != "none";
  }
  if (request.has_header("Origin")) {
    return origin_netloc(request.header("Origin")) != request.header("Host");
  }
  return false;
}

void refuse_cross_site(const Request& request) {
  if (is_cross_site(request)) throw Error(Error::Kind::forbidden, "Cross-site request refused.");
}

FileBody::~FileBody() {
  if (remove_when_sent) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

Response Response::send_file(std::filesystem::path path, std::string content_type,
                             std::string download_name, bool remove_when_sent) {
  Response r;
  r.content_type = std::move(content_type);
  r.file = std::make_shared<FileBody>();
  r.file->path = std::move(path);
  r.file->remove_when_sent = remove_when_sent;
  if (!download_name.empty()) {
    std::string safe;
    for (char c : download_name) {
      if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) safe += c;
    }
    r.set_header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
  }
  return r;
}

void Response::set_header(std::string name, std::string value) {
  headers.erase(name);
  headers.emplace(std::move(name), std::move(value));
}

bool truthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return value.get<long long>() != 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

bool truthy(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && truthy(*it);
}

}  // namespace norvane::web
