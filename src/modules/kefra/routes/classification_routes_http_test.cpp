// Categories, fiscal classification and exclusion rules through the real application and HTTP
// server.
#include <gtest/gtest.h>

#include "modules/kefra/models/movement_rows.h"
#include "tests/support/test_server.h"

namespace norvane::kefra {
namespace {

using norvane::testing::TestServer;

class ClassificationRoutes : public ::testing::Test {
 protected:
  long long add_movement(const std::string& direction, bool locked = false) {
    Movement m;
    m.has_pdf = true;
    m.direction = direction;
    m.pdf_number = ++last_number;
    if (locked) m.locked_at = utcnow();
    auto lease = server.app().core.database().lease();
    return insert_movement(*lease, m, Clock::system());
  }

  std::optional<long long> category_of(long long movement_id) {
    auto lease = server.app().core.database().lease();
    const auto value =
        lease->scalar("SELECT category_id FROM movements WHERE id = ?", {movement_id});
    if (value.is_null()) return std::nullopt;
    return value.as_int();
  }

  TestServer server;
  long long last_number = 0;
};

TEST_F(ClassificationRoutes, DeletingACategoryUncategorisesItsMovements) {
  const auto [created_status, travel] =
      server.send_json("POST", "/kefra/api/categories", {{"name", " Travel "}});
  ASSERT_EQ(created_status, 201) << travel;
  EXPECT_EQ(travel["name"], "Travel");
  EXPECT_EQ(travel["color"], "#6366f1");
  const auto [other_status, office] =
      server.send_json("POST", "/kefra/api/categories", {{"name", "Office"}, {"color", "#3B82F6"}});
  ASSERT_EQ(other_status, 201);

  std::vector<long long> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(add_movement("received"));
    const auto [status, body] =
        server.send_json("PATCH", "/kefra/api/invoice/" + std::to_string(ids.back()) + "/category",
                         {{"category_id", travel["id"]}});
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(body["category_id"], travel["id"]);
  }
  const auto [list_status, listed] = server.send_json("GET", "/kefra/api/categories");
  EXPECT_EQ(listed["categories"][0]["name"], "Office");  // ordered by name
  EXPECT_EQ(listed["categories"][1]["invoice_count"], 3);

  // Renaming onto another category's name changes nothing.
  const auto [clash_status, clash] = server.send_json(
      "PATCH", "/kefra/api/categories/" + travel["id"].dump(), {{"name", "Office"}});
  EXPECT_EQ(clash_status, 409);
  EXPECT_EQ(clash["error"], "Category name already exists");

  const auto [deleted_status, deleted] =
      server.send_json("DELETE", "/kefra/api/categories/" + travel["id"].dump());
  EXPECT_EQ(deleted_status, 204);
  for (const long long id : ids)
    EXPECT_EQ(category_of(id), std::nullopt);
  EXPECT_EQ(server.send_json("GET", "/kefra/api/categories").second["categories"].size(), 1u);
}

TEST_F(ClassificationRoutes, RefusalsNameTheProblemAndChangeNothing) {
  const long long received = add_movement("received");
  const long long emitted = add_movement("emitted");
  const long long locked = add_movement("received", /*locked=*/true);
  const auto fiscal = [](long long id) {
    return "/kefra/api/invoice/" + std::to_string(id) + "/fiscal";
  };
  struct Case {
    std::string method;
    std::string path;
    nlohmann::json body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST", "/kefra/api/categories", {{"name", "  "}}, 400, "name is required"},
      {"POST",
       "/kefra/api/projects",
       {{"name", "Web"}, {"color", "#12345"}},
       400,
       "color must be a 6-digit hex value e.g. #3b82f6"},
      {"PATCH",
       fiscal(received),
       {{"fiscal_category", "grants"}},
       400,
       "invalid fiscal_category for received: grants"},
      {"PATCH", fiscal(emitted), {{"vat_regime", "es"}}, 400, "invalid vat_regime for emitted: es"},
      {"PATCH",
       fiscal(received),
       {{"income_operation_type", "operacion_interior"}},
       400,
       "invalid income_operation_type for received: operacion_interior"},
      // The valid category comes first, and is not stored either.
      {"PATCH",
       fiscal(received),
       {{"fiscal_category", "consumables"}, {"vat_regime", "xx"}},
       400,
       "invalid vat_regime for received: xx"},
      {"PATCH",
       fiscal(locked),
       {{"fiscal_category", "consumables"}},
       423,
       "Invoice #3 is locked - unlock it first."},
      {"PATCH",
       "/kefra/api/invoice/" + std::to_string(locked) + "/category",
       {{"category_id", nullptr}},
       423,
       "Invoice #3 is locked - unlock it first."},
      {"PATCH",
       "/kefra/api/invoice/" + std::to_string(received) + "/category",
       {{"category_id", 999}},
       404,
       "Category not found"},
      {"POST",
       "/kefra/api/exclusion-rules",
       {{"field", "description"}, {"operator", "regex"}, {"value", "("}},
       400,
       ""},
  };
  for (const auto& c : cases) {
    const auto [status, body] = server.send_json(c.method, c.path, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(body["ok"], false) << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(body["error"], c.error) << c.path;
    } else {
      EXPECT_EQ(body["error"].get<std::string>().rfind("Invalid regex: ", 0), 0u) << body;
    }
  }
  EXPECT_EQ(server.send_json("GET", "/kefra/api/fiscal/unassigned-count").second["count"], 3);
}

// The routes read their requests into typed values: a field of the wrong JSON type is refused
// at once, naming the field, and nothing changes.
TEST_F(ClassificationRoutes, AFieldOfTheWrongJsonTypeIsRefusedAndChangesNothing) {
  const long long received = add_movement("received");
  const auto [created_status, travel] =
      server.send_json("POST", "/kefra/api/categories", {{"name", "Travel"}});
  ASSERT_EQ(created_status, 201) << travel;
  const std::string invoice = "/kefra/api/invoice/" + std::to_string(received);
  const std::string rule = R"({"field": "issuer", "operator": "equals", "value": "ACME")";
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"POST", "/kefra/api/categories", R"({"name": 5})", "name must be text"},
      {"PATCH", "/kefra/api/categories/" + travel["id"].dump(), R"({"color": ["#ffffff"]})",
       "color must be text"},
      {"PATCH", invoice + "/category", R"({"category_id": "1"})", "category_id must be an integer"},
      {"PATCH", invoice + "/fiscal", R"({"fiscal_category": null})",
       "fiscal_category must be text"},
      {"PATCH", invoice + "/fiscal", R"({"fiscal_category": "consumables", "vat_regime": 1})",
       "vat_regime must be text"},
      {"PATCH", invoice + "/fiscal", R"(["consumables"])",
       "The request body must be a JSON object."},
      {"POST", "/kefra/api/exclusion-rules", R"({"field": "issuer", "operator": ["equals"]})",
       "operator must be text"},
      {"POST", "/kefra/api/exclusion-rules", rule + R"(, "enabled": {"on": true}})",
       "enabled must be true or false"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = server.send_json(c.method, c.path, nlohmann::json::parse(c.body));
    EXPECT_EQ(status, 400) << c.path << " " << c.body;
    EXPECT_EQ(body, (nlohmann::json{{"ok", false}, {"error", c.error}})) << c.body;
  }
  EXPECT_EQ(server.send_json("GET", "/kefra/api/categories").second["categories"][0]["color"],
            "#6366f1");
  EXPECT_EQ(category_of(received), std::nullopt);
  EXPECT_EQ(server.send_json("GET", "/kefra/api/fiscal/unassigned-count").second["count"], 1);
  EXPECT_EQ(server.send_json("GET", "/kefra/api/exclusion-rules").second["rules"].size(), 0u);
}

TEST_F(ClassificationRoutes, AUsersChoiceIsStoredAndLockedAgainstDerivation) {
  const long long emitted = add_movement("emitted");
  const auto [status, body] = server.send_json(
      "PATCH", "/kefra/api/invoice/" + std::to_string(emitted) + "/fiscal",
      {{"fiscal_category", "grants"}, {"income_operation_type", "entregas_intracomunitarias"}});
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, (nlohmann::json{{"id", emitted},
                                  {"fiscal_category", "grants"},
                                  {"vat_regime", nullptr},
                                  {"vat_regime_locked", false},
                                  {"income_operation_type", "entregas_intracomunitarias"},
                                  {"income_operation_type_locked", true}}));
  EXPECT_EQ(server.send_json("GET", "/kefra/api/fiscal/unassigned-count").second["count"], 0);
}

TEST_F(ClassificationRoutes, RulesAnswerWithTheirCountAndTheSummaryFollows) {
  const auto [status, created] =
      server.send_json("POST", "/kefra/api/exclusion-rules",
                       {{"field", "direction"}, {"operator", "equals"}, {"value", "Emitted"}});
  ASSERT_EQ(status, 201) << created;
  EXPECT_EQ(created["ok"], true);
  EXPECT_EQ(created["rule"]["match_count"], 0);
  add_movement("emitted");
  add_movement("received");
  const auto [list_status, listed] = server.send_json("GET", "/kefra/api/exclusion-rules");
  EXPECT_EQ(listed["rules"][0]["match_count"], 1);
  const auto [summary_status, summary] =
      server.send_json("GET", "/kefra/api/exclusion-rules/summary");
  EXPECT_EQ(
      summary,
      (nlohmann::json{{"total_movements", 2}, {"currently_excluded", 1}, {"rules_evaluated", 1}}));
  const auto [deleted_status, deleted] =
      server.send_json("DELETE", "/kefra/api/exclusion-rules/" + created["rule"]["id"].dump());
  EXPECT_EQ(deleted, (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(server.send_json("DELETE", "/kefra/api/exclusion-rules/77").second["error"],
            "Rule #77 not found");
}

}  // namespace
}  // namespace norvane::kefra
