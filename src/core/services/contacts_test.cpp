#include "core/services/contacts.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/services/audit.h"
#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

class ContactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    declare_contact_tables(metadata);
    audit::declare_tables(metadata);
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
    contacts = std::make_unique<CoreContacts>(db, metadata);
  }
  long long count() { return db->lease()->scalar("SELECT count(*) FROM contacts").as_int(); }

  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
  schema::Metadata metadata;
  std::unique_ptr<CoreContacts> contacts;
};

TEST_F(ContactsTest, LabelsFallBackInTheirOrder) {
  struct Case {
    nlohmann::json fields;
    std::string label;
  };
  const Case cases[] = {
      {{{"kind", "company"}, {"company_name", "ACME S.L."}, {"first_name", "Ana"}}, "ACME S.L."},
      {{{"kind", "company"}, {"first_name", " Ana"}, {"last_name", "Ruiz "}}, "Ana Ruiz"},
      {{{"kind", "person"}, {"company_name", "ACME S.L."}}, "ACME S.L."},
      {{{"kind", "person"}, {"first_name", "Ana"}, {"company_name", "ACME"}}, "Ana"},
  };
  for (const auto& c : cases) {
    Contact created = contacts->upsert(std::nullopt, c.fields);
    EXPECT_EQ(created.label(), c.label) << c.fields.dump();
    EXPECT_EQ(created.display_name, c.label) << c.fields.dump();
  }
  // A nameless company is "Contact <its id>" in the label and the stored display name.
  Contact nameless = contacts->upsert(std::nullopt, nlohmann::json::object());
  EXPECT_EQ(nameless.display_name, "Contact " + std::to_string(nameless.id));
  EXPECT_EQ(nameless.kind, "company");
}

TEST_F(ContactsTest, FindOrCreateMatchesByVatThenEmailAndNeverDuplicates) {
  Contact archived = contacts->upsert(std::nullopt, {{"vat_number", "B12345678"}});
  db->lease()->execute("UPDATE contacts SET is_archived = 1 WHERE id = ?", {archived.id});
  Contact live = contacts->upsert(std::nullopt, {{"email", "billing@acme.es"}});

  Contact found = contacts->find_or_create("B12345678", "billing@acme.es", std::nullopt);
  EXPECT_EQ(found.id, live.id) << "an archived contact is never revived";
  Contact again = contacts->find_or_create("B12345678", "billing@acme.es", std::nullopt);
  EXPECT_EQ(again.id, live.id);

  const long long before = count();
  Contact created =
      contacts->find_or_create("A87654321", std::nullopt, "Nueva S.A.", {{"city", "Madrid"}});
  Contact twice = contacts->find_or_create("A87654321", std::nullopt, "Nueva S.A.");
  EXPECT_EQ(created.id, twice.id);
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(created.vat_number, "A87654321");
  EXPECT_EQ(created.city, "Madrid");
}

TEST_F(ContactsTest, ACompanyNameNeverMatchesAPerson) {
  Contact person = contacts->upsert(std::nullopt, {{"kind", "person"}, {"company_name", "ACME"}});
  Contact company = contacts->find_or_create(std::nullopt, std::nullopt, "ACME");
  EXPECT_NE(company.id, person.id);
  EXPECT_EQ(company.kind, "company");
}

TEST_F(ContactsTest, CallerFieldNamesAreCheckedBeforeAnySql) {
  for (const char* name : {"id", "is_archived", "deleted_at", "created_at",
                           "email = 'x' WHERE 1=1; --", "no_such_column"}) {
    EXPECT_THROW(contacts->upsert(std::nullopt, {{name, "x"}}), InvalidInput) << name;
  }
  EXPECT_THROW(contacts->upsert(std::nullopt, {{"hourly_rate", "lots"}}), InvalidInput);
  EXPECT_EQ(count(), 0);
  Contact rate = contacts->upsert(std::nullopt, {{"hourly_rate", "45.5"}});
  EXPECT_EQ(rate.to_json()["hourly_rate"], 45.5);
}

TEST_F(ContactsTest, CompanyForCreatesTheCompanyOnceAndLinksIt) {
  Contact blank = contacts->upsert(std::nullopt, {{"kind", "person"}, {"first_name", "Luis"}});
  EXPECT_FALSE(contacts->company_for(blank.id));
  Contact person =
      contacts->upsert(std::nullopt, {{"kind", "person"}, {"company_name", " Talleres Ruiz "}});
  const long long before = count();
  auto first = contacts->company_for(person.id);
  auto second = contacts->company_for(person.id);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, second->id);
  EXPECT_EQ(first->company_name, "Talleres Ruiz");
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(contacts->get(person.id)->company_id, first->id);
  EXPECT_FALSE(contacts->company_for(first->id)) << "a company has no company";
  EXPECT_FALSE(contacts->company_for(9999));
}

TEST_F(ContactsTest, RelatedIdsAndReferences) {
  Contact company = contacts->upsert(std::nullopt, {{"company_name", "ACME"}});
  Contact ana = contacts->upsert(std::nullopt, {{"kind", "person"}, {"company_id", company.id}});
  Contact luis = contacts->upsert(std::nullopt, {{"kind", "person"}, {"company_id", company.id}});
  EXPECT_EQ(contacts->related_ids(company.id),
            (std::vector<long long>{company.id, ana.id, luis.id}));
  EXPECT_EQ(contacts->related_ids(ana.id), (std::vector<long long>{ana.id, company.id, luis.id}));
  EXPECT_EQ(contacts->related_ids(4242), (std::vector<long long>{4242}));

  EXPECT_TRUE(contacts->is_referenced(company.id)) << "live persons belong to it";
  db->lease()->execute("UPDATE contacts SET deleted_at = '2026-01-01 00:00:00' WHERE id IN (?, ?)",
                       {ana.id, luis.id});
  EXPECT_FALSE(contacts->is_referenced(company.id));
  EXPECT_FALSE(contacts->is_referenced(ana.id));
  audit::log_event(*db, FixedClock(*parse_timestamp("2026-01-02 10:00:00")), "contact.merged",
                   "contacts", "", ana.id);
  EXPECT_TRUE(contacts->is_referenced(ana.id)) << "an audit event names it";

  db::Transaction tx(*db);
  EXPECT_TRUE(contacts->delete_contact(luis.id));
  EXPECT_FALSE(contacts->delete_contact(luis.id));
}

TEST_F(ContactsTest, SearchIgnoresCaseInEveryAlphabetAndSkipsArchived) {
  Contact ibanez = contacts->upsert(std::nullopt, {{"company_name", "SUMINISTROS IBÁÑEZ"},
                                                   {"first_name", "José"},
                                                   {"last_name", "Ibáñez / Hijos"}});
  Contact gone = contacts->upsert(std::nullopt, {{"company_name", "Ibáñez Viejo"}});
  db->lease()->execute("UPDATE contacts SET is_archived = 1 WHERE id = ?", {gone.id});
  auto found = contacts->search("ibáñez");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, ibanez.id);

  auto hits = contacts->search_handler("IBÁÑEZ", 20);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "SUMINISTROS IBÁÑEZ");
  EXPECT_EQ(hits[0].subtitle, "SUMINISTROS IBÁÑEZ");
  EXPECT_EQ(hits[0].url, "/contacts?q=Jos%C3%A9%20Ib%C3%A1%C3%B1ez%20%2F%20Hijos");
  EXPECT_EQ(contacts->search_handler("a", 0).size(), 0u);
}

}  // namespace
}  // namespace norvane
