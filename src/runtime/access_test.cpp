#include "runtime/access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/existing_instance.h"
#include "tests/support/test_server.h"

namespace norvane::runtime {
namespace {

using norvane::testing::TestServer;

TEST(Access, TheTokenFileIsTheTokenAndReadableByTheUserAlone) {
  TestServer server;
  const auto file = server.data_dir() / kAccessTokenFile;
  EXPECT_EQ(norvane::testing::read_file(file), server.app().access->token() + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(server.app().access->token().size(), 64u);
}

TEST(Access, ARequestThatProvesNothingIsRefused) {
  TestServer server;
  const std::string token = server.app().access->token();
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no cookie, no token", {}, 401},
      {"a wrong bearer token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"the token without the Bearer scheme", {{"Authorization", token}}, 401},
      {"a cookie of the right name with a wrong value",
       {{"Cookie", server.app().access->cookie_name() + "=" + std::string(64, '0')}},
       401},
      {"the token as a bearer token", {{"Authorization", "Bearer " + token}}, 200},
  };
  for (const auto& test : cases) {
    auto answer = server.anonymous_client().Get("/", test.headers);
    ASSERT_TRUE(answer) << test.name;
    EXPECT_EQ(answer->status, test.status) << test.name;
    if (test.status == 401) {
      EXPECT_EQ(nlohmann::json::parse(answer->body),
                nlohmann::json({{"ok", false}, {"error", "authentication_required"}}))
          << test.name;
    }
  }
  // The shell's own client, signed in with the cookie, gets the page.
  auto signed_in = server.client().Get("/");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200);

  // A browser without the cookie is told how to open the program.
  auto page = server.anonymous_client().Get("/", {{"Accept", "text/html"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  EXPECT_NE(page->body.find("run NORVANE again"), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find(token), std::string::npos);

  // Quitting is as closed as reading; the identity probe of a second launch is open.
  auto quit = server.anonymous_client().Post("/shutdown", "", "text/plain");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 401);
  EXPECT_EQ(server.exit_calls(), 0);
  auto identity = server.anonymous_client().Get("/api/instance");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->status, 200);
}

TEST(Access, AOneTimeAddressSignsInOnceAndIsRefusedAfter) {
  TestServer server;
  const std::string path = server.app().access->mint_login_path();
  ASSERT_EQ(path.rfind("/login?token=", 0), 0u);
  auto first = server.anonymous_client().Get(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind(server.app().access->cookie_name() + "=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;

  auto home = server.anonymous_client().Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);

  for (const std::string& again :
       {path, std::string("/login?token=") + std::string(64, 'a'), std::string("/login")}) {
    auto refused = server.anonymous_client().Get(again, {{"Accept", "text/html"}});
    ASSERT_TRUE(refused) << again;
    EXPECT_EQ(refused->status, 401) << again;
    EXPECT_FALSE(refused->has_header("Set-Cookie")) << again;
    EXPECT_NE(refused->body.find("already been used"), std::string::npos) << again;
  }
}

TEST(Access, ASecondLaunchGetsAFreshAddressWithTheToken) {
  TestServer server;
  const std::string token = server.app().access->token();
  auto address = request_login_address(token, server.port());
  ASSERT_TRUE(address);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/login?token=";
  ASSERT_EQ(address->rfind(prefix, 0), 0u) << *address;
  auto opened = server.anonymous_client().Get(address->substr(address->find("/login")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 303);

  EXPECT_FALSE(request_login_address(std::string(64, 'f'), server.port()));
  auto anonymous = server.anonymous_client().Post(kLoginLinkPath, "", "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST(Access, OnlyTheNewestOneTimeAddressesAreKept) {
  AccessControl access;
  const std::string oldest = access.mint_login_path();
  std::vector<std::string> kept;
  for (size_t i = 0; i < AccessControl::kMaxPendingLogins; ++i)
    kept.push_back(access.mint_login_path());
  const auto code = [](const std::string& path) { return path.substr(path.find('=') + 1); };
  EXPECT_FALSE(access.redeem(code(oldest)));
  for (const auto& path : kept)
    EXPECT_TRUE(access.redeem(code(path)));
  EXPECT_FALSE(access.redeem(""));
}

TEST(Access, ADeviceOfTheNetworkReachesOnlyRoutesOpenToItWithTheirOwnToken) {
  AccessControl access;
  web::Templates templates;
  templates.add_folder(std::filesystem::path(NORVANE_SOURCE_DIR) / "templates");
  struct Case {
    std::string remote;
    web::Access route;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"192.168.1.30", web::Access::local_network, true},  // the route checks its own token
      {"127.0.0.1", web::Access::local_network, false},    // this computer: any account
      {"::ffff:127.0.0.1", web::Access::local_network, false},
      {"192.168.1.30", web::Access::this_computer, false},
  };
  for (const auto& test : cases) {
    web::Request request;
    request.path = "/kefra/mobile/";
    request.remote_addr = test.remote;
    request.access = test.route;
    EXPECT_EQ(!require_access(access, templates, request).has_value(), test.passes) << test.remote;
  }
}

TEST(Access, SecretsCompareWhole) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
}

}  // namespace
}  // namespace norvane::runtime
