/*
 * Runs the HTTP server on a loopback port for each test and talks to it through the httplib client
 * or a raw socket. Received files are first written to the uploads folder, and the /land handler
 * moves them to landed, so counting entries in both folders shows whether a request left anything
 * behind. The server runs in its own thread and reads the fixture's App, so routes, guards and
 * upload options are set before it starts, and the destructor stops it before the members go.
 */
#include "web/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace norvane::web {
namespace {
namespace fs = std::filesystem;
using norvane::testing::read_file;

// Counts direct children only. The folder must exist, because directory_iterator throws otherwise.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Waits up to five seconds for the folder to hold `count` entries.
bool wait_for_entries(const fs::path& folder, size_t count) {
  // The server changes the folder from its own threads, so the count is polled, 500 times 10 ms
  // apart, instead of checked once.
  for (int i = 0; i < 500; ++i) {
    if (entries(folder) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The real HTTP server over a small application whose routes land uploaded files in a folder,
// fail after receiving them, or take only JSON.
class UploadServerTest : public ::testing::Test {
 protected:
  UploadServerTest() {
    fs::create_directories(uploads);
    fs::create_directories(landed);
    UploadOptions options{uploads, {}};
    options.limits.max_file_bytes = 1024 * 1024;
    options.limits.max_total_bytes = 4 * 1024 * 1024;
    // Must come before the Server is built: its constructor reads these options and sets the cap
    // on the announced length to the larger of 64 KiB and 4 MiB.
    app.set_uploads(options);

    RouteGroup group("t");
    group.post_files("/land", "land", [this](Request& request) {
      nlohmann::json list = nlohmann::json::array();
      for (auto& file : request.files) {
        // The files already listed give the next name, so the first lands as 0, the second as 1,
        // and names sent by the client cannot collide.
        const fs::path target = landed / std::to_string(list.size());
        // A rename works only within one filesystem, which holds here because both folders are in
        // the same temporary directory.
        fs::rename(file.path(), target);
        file.release();
        list.push_back({{"field", file.field()}, {"name", file.filename()}, {"size", file.size()}});
      }
      return Response::json({{"files", list}, {"note", request.param_or("note", "")}});
    });
    // Throws while the request still holds its received files, none of them released, so their
    // removal is left to the request's own cleanup.
    group.post_files("/fail", "fail", [](Request& request) -> Response {
      throw OperationFailed("import failed: " + std::to_string(request.files.size()) + " files");
    });
    // Registered with post, not post_files, so a file part is refused and the whole body is held
    // to max_body_bytes.
    group.post("/echo", "echo", [](Request& request) {
      // A form body is kept in request.body too and is not JSON, so it is parsed only under this
      // exact content type.
      const bool json = request.header("Content-Type") == "application/json";
      return Response::json({{"json", json ? request.json() : nlohmann::json()},
                             {"who", request.param_or("who", "")}});
    });
    app.router().add_group(group);
    // Guards run in admit, before the body is read, so a marked upload is refused without a file
    // being written.
    app.add_guard("refuse_marked", [](const Request& request) -> std::optional<Response> {
      if (request.has_header("X-Refuse")) return Response::text(403, "refused");
      return std::nullopt;
    });

    ServerOptions server_options;
    server_options.max_body_bytes = 64 * 1024;
    server = std::make_unique<Server>(app, server_options);
    // Port 0 picks a free port, so test runs do not compete for a fixed one.
    port = server->bind("127.0.0.1", 0);
    thread = std::thread([this] { server->listen(); });
    // Server::stop does nothing until the server is running. Without this wait a very short test
    // could skip the stop and then hang in join.
    while (!server->running())
      std::this_thread::yield();
  }
  ~UploadServerTest() override {
    // listen returns only after stop, so joining first would block forever.
    server->stop();
    thread.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10);
    return c;
  }

  // Members are destroyed in reverse order: dir outlives the paths made from it, and app outlives
  // the server that holds a reference to it.
  norvane::testing::TempDir dir;
  fs::path uploads = dir / "uploads";
  fs::path landed = dir / "landed";
  App app;
  std::unique_ptr<Server> server;
  int port = 0;
  std::thread thread;
};

TEST_F(UploadServerTest, ManyFilesLandAndNoTemporaryFileStays) {
  httplib::MultipartFormDataItems items;
  // Sizes run from 0 to 59 * 997 = 58823 bytes, so an empty file is covered too. Together they
  // make 1764690 bytes, under the 4 MiB limit.
  for (int i = 0; i < 60; ++i) {
    items.push_back({"files",
                     std::string(static_cast<size_t>(i) * 997, static_cast<char>('a' + i % 26)),
                     "invoice " + std::to_string(i) + ".pdf", "application/pdf"});
  }
  // An empty filename makes this part a form field, not a file.
  items.push_back({"note", "sixty invoices", "", ""});
  auto answer = client().Post("/land", items);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const auto body = nlohmann::json::parse(answer->body);
  EXPECT_EQ(body["note"], "sixty invoices");
  ASSERT_EQ(body["files"].size(), 60u);
  for (size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(body["files"][i]["name"], "invoice " + std::to_string(i) + ".pdf");
    EXPECT_EQ(body["files"][i]["size"], i * 997);
    EXPECT_EQ(read_file(landed / std::to_string(i)), items[i].content) << i;
  }
  EXPECT_EQ(entries(uploads), 0u);
}

TEST_F(UploadServerTest, OverALimitAnswers413AndLeavesNothing) {
  struct Case {
    std::string name;
    httplib::MultipartFormDataItems items;
    std::string error;
  };
  const std::string small(1000, 's');
  const std::string mib(1024 * 1024, 'm');
  // A file of exactly 1 MiB is allowed and one byte more is not. In the second case each file is
  // within its own limit, but four of them already use up the 4 MiB, so the announced length is
  // over the cap.
  const std::vector<Case> cases = {
      {"one file over its limit",
       {{"files", small, "a.pdf", ""}, {"files", mib + "!", "big.pdf", ""}},
       "The file \"big.pdf\" is larger than the 1 MB allowed for one file."},
      {"more than the request's limit",
       {{"files", mib, "1.pdf", ""},
        {"files", mib, "2.pdf", ""},
        {"files", mib, "3.pdf", ""},
        {"files", mib, "4.pdf", ""},
        {"files", small, "5.pdf", ""}},
       "The upload is larger than 4 MB in all. Send the files in smaller groups."},
  };
  auto c = client();
  for (const auto& test : cases) {
    auto answer = c.Post("/land", test.items);
    ASSERT_TRUE(answer) << test.name;
    EXPECT_EQ(answer->status, 413) << test.name;
    EXPECT_EQ(nlohmann::json::parse(answer->body),
              nlohmann::json({{"ok", false}, {"error", test.error}}))
        << test.name;
    EXPECT_EQ(entries(uploads), 0u) << test.name;
    EXPECT_EQ(entries(landed), 0u) << test.name;
  }
  // About 70 KiB is below the server's 4 MiB cap but above the 64 KiB for plain bodies, so
  // read_body refuses it while reading. The message gives that limit as 1 MB.
  auto json = c.Post("/echo", "[\"" + std::string(70 * 1024, 'j') + "\"]", "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 413);
  EXPECT_EQ(nlohmann::json::parse(json->body)["error"], "The request is larger than 1 MB.");

  auto after = client().Post("/land", httplib::MultipartFormDataItems{{"files", "x", "x.pdf", ""}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << "the server goes on serving";
}

TEST_F(UploadServerTest, AFailedOrRefusedRequestLeavesNoTemporaryFile) {
  const httplib::MultipartFormDataItems two = {{"files", "one", "1.pdf", ""},
                                               {"files", "two", "2.pdf", ""}};
  // Both files arrive in full before the handler throws; the next request is refused before its
  // body is read, and the last one at its first file part.
  auto failed = client().Post("/fail", two);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(nlohmann::json::parse(failed->body)["error"], "import failed: 2 files");
  EXPECT_EQ(entries(uploads), 0u);

  auto refused = client().Post("/land", httplib::Headers{{"X-Refuse", "1"}}, two);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(entries(uploads), 0u);

  auto not_taken = client().Post("/echo", two);
  ASSERT_TRUE(not_taken);
  EXPECT_EQ(not_taken->status, 400);
  EXPECT_EQ(nlohmann::json::parse(not_taken->body)["error"], "This address does not take files.");
  EXPECT_EQ(entries(uploads), 0u);
  EXPECT_EQ(entries(landed), 0u);
}

TEST_F(UploadServerTest, AClientThatGoesAwayMidUploadLeavesNoTemporaryFile) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Announces 900000 bytes but sends little more than 300000, so the server is still waiting for
  // the rest when the socket closes.
  const std::string head =
      "POST /land HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 900000\r\n\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n" +
      std::string(300000, 'p');
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The file must be seen first; otherwise the later wait for zero entries could succeed before
  // the upload had even begun.
  EXPECT_TRUE(wait_for_entries(uploads, 1)) << "the part streams to disk as it arrives";
  ::close(fd);
  EXPECT_TRUE(wait_for_entries(uploads, 0)) << "the unfinished file is removed";
  EXPECT_EQ(entries(landed), 0u);
}

// curl -X POST sends neither Content-Length nor a body; the answer comes at once, not after
// the server gave up waiting for a body.
TEST_F(UploadServerTest, APostWithoutLengthOrBodyIsAnEmptyBody) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  timeval wait{3, 0};  // well below the server's read timeout
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "POST /echo?who=bare HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  // The expected JSON has no nested object, so the first closing brace ends it. A timeout or a
  // closed connection leaves the loop, and the checks below then show what did arrive.
  while (answer.find('}') == std::string::npos) {  // head and body may come apart
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"("who":"bare")"), std::string::npos) << answer;
}

TEST_F(UploadServerTest, OtherBodiesReachTheHandlerAsBefore) {
  auto json = client().Post("/echo?who=query", R"({"a": [1, 2]})", "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(nlohmann::json::parse(json->body),
            nlohmann::json({{"json", {{"a", {1, 2}}}}, {"who", "query"}}));

  // Pairs are split at & before decoding, so %26 stays inside the value. %C3%BC becomes the two
  // UTF-8 bytes of one letter and + becomes a space.
  auto form =
      client().Post("/echo", "who=J%C3%BCrgen+%26+co&x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(nlohmann::json::parse(form->body)["who"], "J\u00fcrgen & co");

  // A multipart body is fine on a route without files as long as it holds only fields.
  auto fields = client().Post("/echo", httplib::MultipartFormDataItems{{"who", "field", "", ""}});
  ASSERT_TRUE(fields);
  EXPECT_EQ(nlohmann::json::parse(fields->body)["who"], "field");
}

}  // namespace
}  // namespace norvane::web
