#include "web/multipart.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvane::web {
namespace {

struct Part {
  std::string name, filename, type, data;
  bool operator==(const Part& other) const {
    return name == other.name && filename == other.filename && type == other.type &&
           data == other.data;
  }
};

// Feeds `body` in pieces cut at `cuts`, keeping what was not consumed as a caller must.
struct Outcome {
  std::vector<Part> parts;
  bool done = false;
  bool malformed = false;
};
Outcome read(const std::string& body, const std::vector<size_t>& cuts) {
  Outcome out;
  MultipartReader reader("XyZ",
                         {[&](const std::string& n, const std::string& f, const std::string& t) {
                            out.parts.push_back({n, f, t, ""});
                            return true;
                          },
                          [&](const char* data, size_t size) {
                            out.parts.back().data.append(data, size);
                            return true;
                          }});
  std::string held;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    held += body.substr(from, end - from);
    from = end;
    const size_t used = reader.feed(held.data(), held.size(), end == body.size());
    held.erase(0, used);
    if (reader.state() == MultipartReader::State::failed) break;
  }
  out.done = reader.done();
  out.malformed = reader.malformed();
  return out;
}

const std::string kBody =
    "preamble to ignore\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a \\\"b\\\".pdf\"\r\n"
    "Content-Type: application/pdf\r\n\r\n%PDF\r\n--XyA \r\n--Xy\r\n-\r\n"
    "--XyZ\r\ncontent-disposition: form-data; name=\"empty\"; filename=\"e.txt\"\r\n\r\n\r\n"
    "--XyZ--\r\nepilogue";

const std::vector<Part> kParts = {
    {"note", "", "", "hello"},
    {"files", "a \"b\".pdf", "application/pdf", "%PDF\r\n--XyA \r\n--Xy\r\n-"},
    {"empty", "e.txt", "", ""},
};

TEST(MultipartReader, ThePartsAreTheSameWhereverTheReadsEnd) {
  const Outcome whole = read(kBody, {});
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(whole.parts, kParts);
  for (size_t cut = 1; cut < kBody.size(); ++cut) {
    const Outcome split = read(kBody, {cut});
    EXPECT_TRUE(split.done) << cut;
    EXPECT_EQ(split.parts, kParts) << "cut at " << cut;
  }
  std::vector<size_t> every_byte;
  for (size_t at = 1; at < kBody.size(); ++at)
    every_byte.push_back(at);
  const Outcome bytewise = read(kBody, every_byte);
  EXPECT_TRUE(bytewise.done);
  EXPECT_EQ(bytewise.parts, kParts);
}

TEST(MultipartReader, ABodyThatIsNotTheFormIsMalformed) {
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no closing delimiter", part},
      {"no delimiter at all", "just text"},
      {"a part without Content-Disposition",
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--"},
      {"another disposition", "--XyZ\r\nContent-Disposition: attachment\r\n\r\nx\r\n--XyZ--"},
      {"garbage after a delimiter", part + "\r\n--XyZjunk"},
      {"part headers over the limit", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " +
                                          std::string(MultipartReader::kMaxPartHeaderBytes, 'h') +
                                          "\r\n\r\nx\r\n--XyZ--"},
  };
  for (const auto& [name, body] : cases) {
    const Outcome outcome = read(body, {});
    EXPECT_FALSE(outcome.done) << name;
    EXPECT_TRUE(outcome.malformed) << name;
  }
}

TEST(MultipartReader, TheBoundaryComesFromTheContentType) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; boundary=\"a b\"", "a b"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
  };
  for (const auto& [type, boundary] : cases)
    EXPECT_EQ(multipart_boundary(type), boundary) << type;
}

}  // namespace
}  // namespace norvane::web
