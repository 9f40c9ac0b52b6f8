#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::web {

// The boundary named by a multipart Content-Type ("multipart/form-data; boundary=xyz"), or
// nothing when the type is not multipart/form-data or names no usable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Splits a multipart/form-data body into its parts as the bytes arrive, without gathering a part
// in memory: the caller hands over whatever it has read, in one contiguous span, and keeps what
// was not consumed in front of the next bytes. The bytes of a part are handed on in the largest
// pieces the span allows, so a body read in large blocks is written out in large blocks.
class MultipartReader {
 public:
  struct Handlers {
    // A part begins; an empty file name marks a text field. False stops the body.
    std::function<bool(const std::string& name, const std::string& filename,
                       const std::string& content_type)>
        begin_part;
    // Bytes of the current part. False stops the body.
    std::function<bool(const char* data, size_t size)> data;
  };
  enum class State { preamble, delimiter, headers, data, done, failed };

  MultipartReader(std::string boundary, Handlers handlers);

  // Consumes a prefix of the span and returns its length; the rest must be offered again with
  // more bytes after it. With `at_end`, no more bytes follow.
  size_t feed(const char* data, size_t size, bool at_end);

  State state() const { return state_; }
  bool done() const { return state_ == State::done; }
  // True when the body did not follow the multipart form (as opposed to a handler stopping).
  bool malformed() const { return malformed_; }

  // A part's headers larger than this make the body malformed.
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

 private:
  size_t fail(bool malformed);
  bool parse_part_headers(std::string_view block);

  std::string delimiter_;  // "\r\n--" + boundary
  Handlers handlers_;
  State state_ = State::preamble;
  bool malformed_ = false;
  bool started_ = false;  // the first bytes of the body were looked at
};

}  // namespace norvane::web
