// Bank templates through the real application and HTTP server: the editor's routes and an
// import that names its template.
#include <gtest/gtest.h>

#include "tests/support/test_server.h"

namespace norvane::runtime {
namespace {

using norvane::testing::TestServer;

const httplib::Headers kBrowser = {{"Sec-Fetch-Site", "same-origin"}};
constexpr const char* kBase = "/kefra/api/bank-templates";

const nlohmann::json kMapping = {{"0", "value_date"}, {"1", "reason"}, {"2", "amount"}};

class BankTemplatesRoutes : public ::testing::Test {
 protected:
  std::pair<int, nlohmann::json> send(const std::string& method, const std::string& path,
                                      const nlohmann::json& body = nullptr) {
    return server.send_json(method, path, body);
  }
  TestServer server;
};

TEST_F(BankTemplatesRoutes, CreationIsCheckedWholeAndAFailedUpdateChangesNothing) {
  struct Case {
    nlohmann::json body;
    int status;
    std::string error;
  };
  const Case refused[] = {
      {nlohmann::json::object(), 400, "No JSON body."},
      {{{"name", "  "}, {"column_mapping", kMapping}}, 400, "Template name is required."},
      {{{"name", "BBVA"}, {"column_mapping", {{"0", "value_date"}}}},
       400,
       "Required fields not mapped: Amount, Description/Reason"},
      {{{"name", "BBVA"}, {"column_mapping", kMapping}, {"header_row", "two"}},
       400,
       "Header row must be a whole number."},
      {{{"name", "BBVA"}, {"column_mapping", kMapping}, {"header_row", -1}},
       400,
       "Header row must be 0 or greater."},
      // A mapping that is not an object maps nothing.
      {{{"name", "BBVA"}, {"column_mapping", "0=value_date"}},
       400,
       "Required fields not mapped: Value Date, Amount, Description/Reason"},
      // Fields of the wrong JSON type are refused by name.
      {{{"name", {"BBVA"}}, {"column_mapping", kMapping}}, 400, "name must be text"},
      {{{"name", "BBVA"}, {"column_mapping", kMapping}, {"original_headers", "Fecha"}},
       400,
       "original_headers must be a list of texts"},
      {{{"name", "BBVA"}, {"column_mapping", kMapping}, {"is_default", "yes"}},
       400,
       "is_default must be true or false"},
  };
  for (const auto& c : refused) {
    const auto [status, body] = send("POST", kBase, c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(body["error"], c.error) << c.body;
  }
  EXPECT_EQ(send("GET", kBase).second["templates"].size(), 0u) << "no refusal stored anything";
  const auto [created_status, created] = send("POST", kBase,
                                              {{"name", " BBVA "},
                                               {"column_mapping", kMapping},
                                               {"header_row", "1"},
                                               {"original_headers", {"Fecha", "Concepto"}},
                                               {"is_default", true}});
  ASSERT_EQ(created_status, 201) << created;
  const long long id = created["template"]["id"];
  EXPECT_EQ(created["template"]["name"], "BBVA");
  EXPECT_EQ(created["template"]["header_row"], 1);
  EXPECT_EQ(created["template"]["original_headers"], (nlohmann::json{"Fecha", "Concepto"}));
  EXPECT_EQ(send("POST", kBase, {{"name", "BBVA"}, {"column_mapping", kMapping}}).second["error"],
            "Template \"BBVA\" already exists.");

  const std::string one = std::string(kBase) + "/" + std::to_string(id);
  const auto [update_status, update] =
      send("PUT", one, {{"name", "BBVA 2"}, {"column_mapping", {{"0", "value_date"}}}});
  EXPECT_EQ(update_status, 400);
  EXPECT_EQ(update["error"], "Required fields not mapped: Amount, Description/Reason");
  const auto listed = send("GET", kBase).second;
  ASSERT_EQ(listed["templates"].size(), 1u);
  EXPECT_EQ(listed["templates"][0]["name"], "BBVA");  // the refused update changed nothing
  EXPECT_EQ(listed["templates"][0]["column_mapping"], kMapping);
  EXPECT_EQ(listed["fields"].size(), 7u);

  const auto second = send("POST", kBase, {{"name", "Sabadell"}, {"column_mapping", kMapping}});
  const long long other = second.second["template"]["id"];
  EXPECT_EQ(send("POST", std::string(kBase) + "/" + std::to_string(other) + "/set-default")
                .second["template"]["is_default"],
            true);
  EXPECT_EQ(send("GET", kBase).second["templates"][0]["is_default"], false);  // BBVA lost it
  EXPECT_EQ(send("DELETE", one).first, 200);
  EXPECT_EQ(send("DELETE", one).first, 404);
}

TEST_F(BankTemplatesRoutes, AStatementIsPreviewedAndImportedByItsTemplate) {
  // A layout no header name gives away: the template says where everything is.
  const std::string statement =
      "Cuenta 1234\nDia;Texto;Euros\n01/03/2025;RECIBO LUZ;-45,10\n02/03/2025;BIZUM;20,00\n";
  auto client = server.client();
  auto preview = client.Post(std::string(kBase) + "/detect", kBrowser,
                             httplib::MultipartFormDataItems{{"file", statement, "x.csv", ""}});
  ASSERT_TRUE(preview);
  const auto detected = nlohmann::json::parse(preview->body);
  EXPECT_EQ(detected["num_columns"], 3);
  EXPECT_EQ(detected["preview"][1]["cells"], (nlohmann::json{"Dia", "Texto", "Euros"}));
  EXPECT_EQ(detected["preview"][1]["row_number"], 2);  // as the spreadsheet counts
  EXPECT_TRUE(detected["header_row"].is_null()) << "no known header name here";
  auto known = client.Post(
      std::string(kBase) + "/detect", kBrowser,
      httplib::MultipartFormDataItems{
          {"file", "Extracto\n\nFecha;Concepto;Importe\n01/03/2025;LUZ;-4,10\n", "y.csv", ""}});
  EXPECT_EQ(nlohmann::json::parse(known->body)["header_row"], 2) << "picked to begin with";

  const auto created =
      send("POST", kBase, {{"name", "Mi banco"}, {"column_mapping", kMapping}, {"header_row", 1}});
  const long long id = created.second["template"]["id"];
  auto imported =
      client.Post("/kefra/import/upload", kBrowser,
                  httplib::MultipartFormDataItems{{"files", statement, "marzo.csv", "text/csv"},
                                                  {"template_id", std::to_string(id), "", ""}});
  ASSERT_TRUE(imported);
  const auto result = nlohmann::json::parse(imported->body)["results"][0];
  EXPECT_EQ(result["created"], 2) << result;
  EXPECT_EQ(result["template"], "Mi banco");
  auto without =
      client.Post("/kefra/import/upload", kBrowser,
                  httplib::MultipartFormDataItems{{"files", statement, "marzo.csv", "text/csv"},
                                                  {"template_id", "999", "", ""}});
  EXPECT_EQ(nlohmann::json::parse(without->body)["results"][0]["message"],
            "Bank template #999 not found.");
}

}  // namespace
}  // namespace norvane::runtime
