#include "web/router.h"

#include <gtest/gtest.h>

#include "web/app.h"
#include "web/app_error.h"

namespace norvane::web {
namespace {

Response echo(Request& r) {
  std::string body = r.endpoint;
  for (const auto& [k, v] : r.path_params)
    body += " " + k + "=" + v;
  return Response::text(200, body);
}

Router make_router() {
  RouteGroup group("kefra_docs");
  group.get("/documents/<int:id>", "show", echo)
      .post("/documents/<int:id>", "update", echo)
      .get("/files/<path:name>", "file", echo)
      .get("/", "index", echo);
  Router router;
  router.add_group(group, "/kefra");
  return router;
}

TEST(Router, MatchesPatternsWithConvertersUnderThePrefix) {
  Router router = make_router();
  struct Case {
    const char* method;
    const char* path;
    Router::Outcome outcome;
    const char* endpoint;
  };
  const Case cases[] = {
      {"GET", "/kefra/documents/12", Router::Outcome::found, "kefra_docs.show"},
      {"POST", "/kefra/documents/12", Router::Outcome::found, "kefra_docs.update"},
      {"HEAD", "/kefra/documents/12", Router::Outcome::found, "kefra_docs.show"},
      {"DELETE", "/kefra/documents/12", Router::Outcome::method_not_allowed, ""},
      {"GET", "/kefra/documents/abc", Router::Outcome::not_found, ""},
      {"GET", "/kefra/files/2026/T1/a.pdf", Router::Outcome::found, "kefra_docs.file"},
      {"GET", "/kefra/", Router::Outcome::found, "kefra_docs.index"},
      {"GET", "/kefra/documents/12/extra", Router::Outcome::not_found, ""},
  };
  for (const auto& c : cases) {
    Router::Match match;
    EXPECT_EQ(router.match(c.method, c.path, match), c.outcome) << c.method << " " << c.path;
    if (c.outcome == Router::Outcome::found) EXPECT_EQ(match.endpoint, c.endpoint) << c.path;
  }
  Router::Match match;
  router.match("GET", "/kefra/files/2026/T1/a.pdf", match);
  EXPECT_EQ(match.params.at("name"), "2026/T1/a.pdf");
}

TEST(Router, BuildsUrlsOfNamedEndpoints) {
  Router router = make_router();
  EXPECT_EQ(router.url_for("kefra_docs.show", {{"id", "7"}}), "/kefra/documents/7");
  EXPECT_EQ(router.url_for("kefra_docs.index"), "/kefra/");
  EXPECT_THROW(router.url_for("kefra_docs.show"), std::out_of_range);
  EXPECT_THROW(router.url_for("nope"), std::out_of_range);
}

TEST(App, MapsFailuresToAnswersAndRunsGuardsFirst) {
  App app;
  RouteGroup group("g");
  group.get("/api/boom", "boom", [](Request&) -> Response { throw std::runtime_error("secret"); });
  group.get("/api/conflict", "conflict", [](Request&) -> Response {
    throw Conflict("stale", {{"detail", "x"}});
  });
  app.router().add_group(group);
  app.add_guard("deny", [](const Request& r) -> std::optional<Response> {
    if (r.path == "/api/denied") return Response::text(403, "no");
    return std::nullopt;
  });

  Request boom;
  boom.path = "/api/boom";
  Response r = app.handle(boom);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("secret"), std::string::npos) << "internal detail leaked";

  Request conflict;
  conflict.path = "/api/conflict";
  r = app.handle(conflict);
  EXPECT_EQ(r.status, 409);
  auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["error"], "stale");
  EXPECT_EQ(body["detail"], "x");
  EXPECT_EQ(body["ok"], false);

  Request denied;
  denied.path = "/api/denied";
  r = app.handle(denied);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "no");
}

TEST(App, StaticFilesNeverLeaveTheirFolder) {
  App app;
  app.mount_static("/static", NORVANE_SOURCE_DIR "/static");
  Request ok;
  ok.path = "/static/css/shell.css";
  EXPECT_EQ(app.handle(ok).status, 200);
  for (const char* path : {"/static/../CMakeLists.txt", "/static/%2e%2e/LICENSE",
                           "/static/css/../../LICENSE", "/static/"}) {
    Request bad;
    bad.path = path;
    EXPECT_EQ(app.handle(bad).status, 404) << path;
  }
}

TEST(Truthy, FollowsTheFlagRules) {
  using nlohmann::json;
  for (const json& v :
       {json(true), json(1), json(-2.5), json("false"), json({1}), json({{"a", 1}})}) {
    EXPECT_TRUE(truthy(v)) << v.dump();
  }
  for (const json& v :
       {json(false), json(0), json(0.0), json(""), json::array(), json::object(), json(nullptr)}) {
    EXPECT_FALSE(truthy(v)) << v.dump();
  }
}

}  // namespace
}  // namespace norvane::web
