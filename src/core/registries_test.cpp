#include "core/registries.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/log.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

TEST(SearchRegistry, AFailingHandlerContributesNothingButBreaksNothing) {
  SearchRegistry search;
  search.register_handler("contacts", [](const std::string& q, int limit) {
    return std::vector<SearchResult>{{"contact", "contacts", 7LL, "ACME " + q, "", "/c/7"},
                                     {"contact", "contacts", 8LL, "Other", "", "/c/8"}};
  });
  search.register_handler("kefra", [](const std::string&, int) -> std::vector<SearchResult> {
    throw std::runtime_error("no such table: movements");
  });
  LogCapture log;
  auto answer = search.search_all("ac");
  EXPECT_EQ(answer["total"], 2);
  EXPECT_EQ(answer["contacts"][0]["title"], "ACME ac");
  EXPECT_EQ(answer["kefra"], nlohmann::ordered_json::array());
  EXPECT_EQ(answer.begin().key(), "query");
  EXPECT_TRUE(log.contains("search handler 'kefra' raised"));
}

TEST(NotificationRegistry, CollectsEveryModuleAndIsolatesFailures) {
  NotificationRegistry notifications;
  notifications.register_handler("kefra", [] {
    return std::vector<Reminder>{{"3 invoices without a PDF", "/kefra/", "missing_pdf", "due"}};
  });
  notifications.register_handler(
      "broken", []() -> std::vector<Reminder> { throw std::runtime_error("boom"); });
  auto answer = notifications.collect();
  EXPECT_EQ(answer["total"], 1);
  EXPECT_EQ(answer["kefra"][0]["kind"], "missing_pdf");
  EXPECT_TRUE(answer["broken"].empty());
}

TEST(ModuleFileRegistry, ResolvesFoldersWhenAskedAndIsolatesFailingResolvers) {
  norvane::testing::TempDir dir;
  norvane::testing::write_file(dir / "pdfs/2026/a.pdf", "12345");
  norvane::testing::write_file(dir / "pdfs/b.pdf", "12");
  std::filesystem::path where = dir / "pdfs";
  ModuleFileRegistry registry;
  registry.register_folder("kefra.pdfs", "kefra", "Invoice PDFs", [&] { return where; });
  registry.register_folder("broken", "x", "Broken", []() -> std::optional<std::filesystem::path> {
    throw std::runtime_error("settings unreadable");
  });
  registry.register_folder("none", "x", "None", [] { return std::nullopt; });
  EXPECT_EQ(registry.collect().size(), 3u);
  auto existing = registry.existing();
  ASSERT_EQ(existing.size(), 1u);
  EXPECT_EQ(existing[0].file_count(), 2u);
  EXPECT_EQ(registry.total_size_bytes(), 7u);
  where = dir / "moved";  // the user moved the folder while the program runs
  EXPECT_TRUE(registry.existing().empty());
  EXPECT_FALSE(registry.by_key("broken")->path);
}

TEST(ContainsFilter, KeepsTheQueryOutOfTheSqlTextAndItsWildcardsLiteral) {
  auto filter = contains_filter("50%_\\'; --", {"display_name", "email"});
  EXPECT_EQ(filter.sql.find("50"), std::string::npos) << filter.sql;
  EXPECT_EQ(std::count(filter.sql.begin(), filter.sql.end(), '?'), 2) << filter.sql;
  EXPECT_EQ(filter.params, (std::vector<std::string>(2, "%50\\%\\_\\\\'; --%")));
}

}  // namespace
}  // namespace norvane
