#include "modules/kefra/services/ids/id_journal.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

// The column holds 60 characters: a longer reason is cut, never in the middle of a character.
TEST(FailedFileStatus, IsTheReasonCutToWholeCharactersOfTheColumn) {
  const struct {
    std::string reason;
    std::string status;
  } cases[] = {
      {"not found on disk", "failed:not found on disk"},
      {std::string(60, 'x'), "failed:" + std::string(53, 'x')},
      {std::string(52, 'x') + "\xC3\xA9\xC3\xA9", "failed:" + std::string(52, 'x') + "\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failed_file_status(c.reason), c.status) << c.reason;
}

}  // namespace
}  // namespace norvane::kefra
