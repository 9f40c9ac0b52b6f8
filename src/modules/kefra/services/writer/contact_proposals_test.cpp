#include "modules/kefra/services/writer/contact_proposals.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

class ContactProposalsTest : public KefraDbTest {
 protected:
  void SetUp() override {
    db.conn()->execute(
        "INSERT INTO contacts (id, kind, display_name, company_name, vat_number, city, "
        "is_archived) VALUES "
        "(1, 'company', 'Acme', 'ACME SERVICIOS SL', 'B12345678', 'Madrid', FALSE), "
        "(2, 'company', 'Acme old', 'ACME SERVICIOS SL', 'B12345678', '', TRUE), "
        "(3, 'company', 'Servicios', 'SERVICIOS ACME SA', '', '', FALSE), "
        "(4, 'person', 'Ana', 'ACME SERVICIOS SL', '', '', FALSE)");
  }
  Movement received(std::string name, std::string vat = "") {
    Movement m;
    m.company_name = name;
    m.vat_number = vat;
    return m;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, ContactProposalsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(ContactProposalsTest, TaxIdentifierFirstThenSimilarNamesOfLiveCompanies) {
  auto conn = db.conn();
  const auto by_vat = find_matches(*conn, received("anything", " B12345678 "));
  EXPECT_EQ(by_vat.status, "confident");
  ASSERT_EQ(by_vat.candidates.size(), 1u);
  EXPECT_EQ(by_vat.candidates[0].id, 1);
  EXPECT_EQ(by_vat.candidates[0].score, 100.0);

  const auto by_name = find_matches(*conn, received("ACME SERVICIOS SL"));
  EXPECT_EQ(by_name.status, "ambiguous");
  ASSERT_EQ(by_name.candidates.size(), 2u);  // archived rows and people never
  EXPECT_EQ(by_name.candidates[0].id, 1);    // highest score first
  EXPECT_EQ(by_name.candidates[0].score, 100.0);
  EXPECT_LT(by_name.candidates[1].score, 100.0);
  EXPECT_EQ(by_name.candidates[0].blank_fields,
            (std::vector<std::string>{"addr_line1", "addr_line2", "postcode", "country", "phone",
                                      "email"}));

  EXPECT_EQ(find_matches(*conn, received("Telefonica")).status, "none");
  auto linked = received("x");
  linked.contact_id = 3;
  const auto already = find_matches(*conn, linked);
  EXPECT_EQ(already.status, "linked");
  ASSERT_TRUE(already.contact);
  EXPECT_EQ(already.contact->id, 3);
}

TEST_P(ContactProposalsTest, FillingNeverOverwritesWhatIsThere) {
  auto conn = db.conn();
  const auto contact = Contact::from_row(*conn->query_one("SELECT * FROM contacts WHERE id = 1"));
  const std::map<std::string, std::string> fields = {
      {"city", "Barcelona"}, {"postcode", " 28001 "}, {"phone", "  "}, {"vat_number", "X"}};
  EXPECT_EQ(apply_fills(*conn, contact, fields), (std::vector<std::string>{"postcode"}));
  const auto row = conn->query_one("SELECT city, postcode, vat_number FROM contacts WHERE id = 1");
  EXPECT_EQ(row->text("city"), "Madrid");
  EXPECT_EQ(row->text("postcode"), "28001");
  EXPECT_EQ(row->text("vat_number"), "B12345678");
}

}  // namespace
}  // namespace norvane::kefra
