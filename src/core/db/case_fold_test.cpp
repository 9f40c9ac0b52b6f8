#include "core/db/case_fold.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/registries.h"
#include "tests/support/test_database.h"

namespace norvane::db {
namespace {

using norvane::testing::Backend;

class CaseFoldTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database = norvane::testing::fresh_database(GetParam(), dir);
    schema::Table t;
    t.name = "names";
    t.columns = {schema::integer("id").primary(), schema::text("name")};
    metadata.add(t);
    auto lease = database->lease();
    schema::create_all(*lease, metadata);
  }

  std::string fold(const std::string& text) {
    return database->lease()
        ->scalar(std::string("SELECT ") + kFoldCaseFunction + "(?)", {text})
        .as_text();
  }

  norvane::testing::TempDir dir;
  std::shared_ptr<Database> database;
  schema::Metadata metadata;
};

INSTANTIATE_TEST_SUITE_P(Backends, CaseFoldTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(CaseFoldTest, BothEnginesFoldEveryAlphabetAlike) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case same[] = {
      {"ÁLVAREZ", "álvarez"}, {"IBÁÑEZ", "ibáñez"},
      {"STRASSE", "straße"},  {"ẞ", "ss"},
      {"ΟΔΌΣ", "οδόσ"},       {"ﬁNCA", "finca"},
      {"ÇA", "ça"},           {"ACME S.L.", "acme s.l."},
  };
  for (const auto& c : same)
    EXPECT_EQ(fold(c.a), fold(c.b)) << c.a << " / " << c.b;
  // Accents stay: folding is about case only.
  EXPECT_NE(fold("Nómina"), fold("nomina"));
  EXPECT_TRUE(database->lease()
                  ->scalar(std::string("SELECT ") + kFoldCaseFunction + "(?)", {Value()})
                  .is_null());
}

// Every new connection of the pool has the function, not only the first one.
TEST_P(CaseFoldTest, EveryPooledConnectionHasTheFunction) {
  auto first = database->lease();
  std::string folded;
  std::thread([&] { folded = fold("ÁRBOL"); }).join();
  EXPECT_EQ(folded, "árbol");
}

TEST_P(CaseFoldTest, TheContainsFilterFindsLiteralWildcardsAndIgnoresCase) {
  const char* names[] = {"Ferretería ÁLVAREZ", "100% Natural", "100 Natural", "under_score",
                         "underXscore",        "back\\slash",  "backslash",   "Nómina"};
  {
    auto lease = database->lease();
    for (const char* name : names)
      lease->execute("INSERT INTO names (name) VALUES (?)", {std::string(name)});
  }
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"álvarez", {"Ferretería ÁLVAREZ"}},
      {"100%", {"100% Natural"}},
      {"_", {"under_score"}},
      {"\\", {"back\\slash"}},
      {"nomina", {}},
      {"NÓMINA", {"Nómina"}},
  };
  for (const auto& c : cases) {
    const LikeFilter filter = contains_filter(c.query, {"name"});
    Params params(filter.params.begin(), filter.params.end());
    std::vector<std::string> found;
    for (const auto& row : database->lease()->query(
             "SELECT name FROM names WHERE " + filter.sql + " ORDER BY id", params)) {
      found.push_back(row.text("name"));
    }
    EXPECT_EQ(found, c.found) << c.query;
  }
}

}  // namespace
}  // namespace norvane::db
