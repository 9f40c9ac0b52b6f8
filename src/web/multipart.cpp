#include "web/multipart.h"

#include <string.h>

#include <cctype>

namespace norvane::web {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Parameters of a header value such as `form-data; name="files"; filename="a.pdf"`, after its
// first item. Calls `take` with each name and its value (quotes and escapes undone).
template <typename Take>
void for_each_parameter(std::string_view value, Take take) {
  size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
      ++at;
    const size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) return;
    const std::string_view name = trim(value.substr(at, equals - at));
    std::string text;
    at = equals + 1;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        text += value[at];
      }
      at = value.find(';', at);
    } else {
      const size_t end = value.find(';', at);
      text = std::string(trim(value.substr(at, end == std::string_view::npos ? end : end - at)));
      at = end;
    }
    take(name, text);
  }
}

size_t find(const char* data, size_t size, std::string_view needle) {
  const void* hit = ::memmem(data, size, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : std::string_view::npos;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  if (!iequals(trim(content_type.substr(0, semicolon)), "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary;
  for_each_parameter(content_type, [&](std::string_view name, const std::string& value) {
    if (iequals(name, "boundary") && !boundary) boundary = value;
  });
  // RFC 2046 allows 1 to 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

MultipartReader::MultipartReader(std::string boundary, Handlers handlers)
    : delimiter_("\r\n--" + boundary), handlers_(std::move(handlers)) {}

size_t MultipartReader::fail(bool malformed) {
  state_ = State::failed;
  malformed_ = malformed;
  return 0;
}

bool MultipartReader::parse_part_headers(std::string_view block) {
  std::string name;
  std::string filename;
  std::string content_type;
  bool disposition = false;
  while (!block.empty()) {
    const size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view field = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(field, "Content-Disposition")) {
      if (!iequals(trim(value.substr(0, value.find(';'))), "form-data")) return false;
      disposition = true;
      for_each_parameter(value, [&](std::string_view key, const std::string& text) {
        if (iequals(key, "name")) name = text;
        if (iequals(key, "filename")) filename = text;
      });
    } else if (iequals(field, "Content-Type")) {
      content_type = std::string(value);
    }
  }
  if (!disposition) return false;
  if (!handlers_.begin_part(name, filename, content_type)) {
    state_ = State::failed;
    return true;  // refused by the handler, not malformed
  }
  state_ = State::data;
  return true;
}

size_t MultipartReader::feed(const char* data, size_t size, bool at_end) {
  size_t pos = 0;
  // "--boundary" opens the body without the line break in front of the later delimiters.
  const std::string_view opening = std::string_view(delimiter_).substr(2);
  while (true) {
    const char* here = data + pos;
    const size_t left = size - pos;
    switch (state_) {
      case State::preamble: {
        if (!started_) {
          if (left < opening.size()) return at_end ? fail(true) : pos;
          started_ = true;
          if (std::string_view(here, opening.size()) == opening) {
            pos += opening.size();
            state_ = State::delimiter;
            continue;
          }
        }
        const size_t hit = find(here, left, delimiter_);
        if (hit == std::string_view::npos) {
          if (at_end) return fail(true);
          return pos + (left >= delimiter_.size() ? left - delimiter_.size() + 1 : 0);
        }
        pos += hit + delimiter_.size();
        state_ = State::delimiter;
        continue;
      }
      case State::delimiter: {
        if (left < 2) return at_end ? fail(true) : pos;
        if (here[0] == '-' && here[1] == '-') {
          state_ = State::done;
          return size;  // the epilogue means nothing
        }
        if (here[0] != '\r' || here[1] != '\n') return fail(true);
        pos += 2;
        state_ = State::headers;
        continue;
      }
      case State::headers: {
        size_t end;
        size_t skip;
        if (left >= 2 && here[0] == '\r' && here[1] == '\n') {
          end = 0;  // a part without headers
          skip = 2;
        } else {
          end = find(here, std::min(left, kMaxPartHeaderBytes + 4), "\r\n\r\n");
          skip = 4;
        }
        if (end == std::string_view::npos) {
          if (left > kMaxPartHeaderBytes || at_end) return fail(true);
          return pos;
        }
        if (!parse_part_headers(std::string_view(here, end))) return fail(true);
        if (state_ == State::failed) return 0;
        pos += end + skip;
        continue;
      }
      case State::data: {
        const size_t hit = find(here, left, delimiter_);
        if (hit == std::string_view::npos) {
          // Keep what may be the start of a delimiter split across two reads.
          const size_t keep = std::min(left, delimiter_.size() - 1);
          const size_t give = left - keep;
          if (give > 0 && !handlers_.data(here, give)) {
            state_ = State::failed;
            return 0;
          }
          if (at_end) return fail(true);
          return pos + give;
        }
        if (hit > 0 && !handlers_.data(here, hit)) {
          state_ = State::failed;
          return 0;
        }
        pos += hit + delimiter_.size();
        state_ = State::delimiter;
        continue;
      }
      case State::done:
        return size;
      case State::failed:
        return 0;
    }
  }
}

}  // namespace norvane::web
