#include "runtime/graceful_quit.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>

namespace norvane::runtime {
namespace {

// A server with one slow write (held until the test lets it go) and a quit route, as the
// shutdown route and the heartbeat monitor use it.
struct QuitFixture {
  explicit QuitFixture(double grace_seconds)
      : server(app),
        quit(
            server, [this] { ++hard_exits; }, grace_seconds) {
    web::RouteGroup group("test");
    group.post("/slow", "slow", [this](web::Request&) {
      entered.set_value();
      release.get_future().wait();
      writes_finished = true;
      return web::Response::json({{"ok", true}});
    });
    group.post("/quit", "quit", [this](web::Request&) {
      quit.request();
      return web::Response::json({{"ok", true}});
    });
    app.router().add_group(group);
    port = server.bind("127.0.0.1", 0);
    listening = std::async(std::launch::async, [this] { return server.listen(); });
    while (!server.running())
      std::this_thread::yield();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30);
    return c;
  }

  web::App app;
  web::Server server;
  std::atomic<int> hard_exits{0};
  GracefulQuit quit;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> writes_finished{false};
  int port = 0;
  std::future<bool> listening;
};

TEST(GracefulQuit, ARunningWriteFinishesAndNoNewRequestGetsIn) {
  QuitFixture f(30.0);
  auto slow = std::async(std::launch::async, [&] { return f.client().Post("/slow"); });
  f.entered.get_future().wait();

  auto quit = f.client().Post("/quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  // The port closes at once; the write is still running.
  for (int i = 0; i < 100 && f.client().Get("/"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(f.client().Get("/"));
  EXPECT_FALSE(f.writes_finished);
  EXPECT_EQ(f.listening.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  f.release.set_value();
  const auto answer = slow.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(f.writes_finished);
  f.listening.get();  // listen() returns once the write is done
  f.quit.finished();
  EXPECT_EQ(f.hard_exits, 0);
}

TEST(GracefulQuit, AWriteThatOutlastsTheGraceEndsTheProcessAnyway) {
  QuitFixture f(0.2);
  auto slow = std::async(std::launch::async, [&] { return f.client().Post("/slow"); });
  f.entered.get_future().wait();
  f.quit.request();
  for (int i = 0; i < 250 && f.hard_exits == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.hard_exits, 1);
  f.release.set_value();
  slow.get();
  f.listening.get();
}

}  // namespace
}  // namespace norvane::runtime
