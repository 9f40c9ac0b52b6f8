#pragma once

// Golden files: a wire form whose exact text is part of a contract (its key order above all) is
// compared byte for byte with a file under tests/fixtures/golden/. After a deliberate change of
// such a form, write every golden file anew with one command, then read the diff before
// committing it:
//
//   NORVANE_UPDATE_GOLDEN=1 ctest --test-dir build/test -R Golden
//
// (every golden test has "Golden" in its name for that).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace norvane::testing {

std::filesystem::path golden_path(const std::string& name);

// Success when `actual` equals the golden file `name` byte for byte; otherwise the failure names
// the first line that differs. With NORVANE_UPDATE_GOLDEN set (and not "0") the file is written
// with `actual` instead, and the check succeeds.
::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual);

}  // namespace norvane::testing
