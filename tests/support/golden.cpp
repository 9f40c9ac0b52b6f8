#include "tests/support/golden.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvane::testing {

namespace {

bool updating() {
  const char* value = std::getenv("NORVANE_UPDATE_GOLDEN");
  return value && *value && std::string(value) != "0";
}

// The line of `text` that holds byte `at` (the last line when `at` is past the end).
std::string line_at(const std::string& text, size_t at) {
  at = std::min(at, text.size());
  const size_t newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const size_t from = newline == std::string::npos ? 0 : newline + 1;
  const size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(NORVANE_GOLDEN_DIR) / name;
}

::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual) {
  const auto path = golden_path(name);
  if (updating()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    out.close();
    if (!out) return ::testing::AssertionFailure() << "could not write " << path;
    return ::testing::AssertionSuccess() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return ::testing::AssertionFailure()
           << "no golden file " << path << "; write it with NORVANE_UPDATE_GOLDEN=1";
  }
  std::ostringstream read;
  read << in.rdbuf();
  const std::string expected = read.str();
  if (actual == expected) return ::testing::AssertionSuccess();

  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
    ++at;
  const auto line = 1 + std::count(expected.begin(), expected.begin() + at, '\n');
  return ::testing::AssertionFailure()
         << name << " differs from its golden file at line " << line << " (byte " << at
         << "):\n  golden: " << line_at(expected, at) << "\n  now:    " << line_at(actual, at)
         << "\n(" << expected.size() << " bytes golden, " << actual.size()
         << " now; after a deliberate change: NORVANE_UPDATE_GOLDEN=1 ctest --test-dir "
            "build/test -R Golden)";
}

}  // namespace norvane::testing
