/*
 * Checks the two contact steps on every backend, using the contacts table generated from the
 * model's own declaration. Tests insert contacts with fixed ids, run a step, and read back names,
 * links and the logged counts. The lead table is created by hand only in the test that needs it.
 */
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/migrations/step_fixture.h"
#include "core/migrations/steps.h"
#include "core/models/contact.h"

namespace norvane::migrations {
namespace {

class ContactStepsTest : public StepFixture {
 protected:
  // Generating the table from the declared model, in the backend's dialect, keeps the test in line
  // with the real column set.
  void SetUp() override {
    declare_contact_tables(metadata);
    exec(schema::create_table_sql(*metadata.table("contacts"), database->dialect()));
  }
  std::string display_name(int64_t id) {
    return database->lease()
        ->scalar("SELECT display_name FROM contacts WHERE id = ?", {id})
        .as_text();
  }
  // A nullptr name part is stored as SQL NULL and "" as an empty string, so tests can cover both
  // forms of a missing part.
  void add_contact(int id, const char* kind, const char* display, const char* first,
                   const char* last, const char* company) {
    database->lease()->execute(
        "INSERT INTO contacts (id, kind, display_name, first_name, last_name, company_name, "
        "is_archived) VALUES (?, ?, ?, ?, ?, ?, FALSE)",
        {id, kind, display, first ? db::Value(first) : db::Value(),
         last ? db::Value(last) : db::Value(), company ? db::Value(company) : db::Value()});
    // Rows inserted with explicit ids may not advance the backend's id generator; without this the
    // step's own insert could be given an id already in use.
    database->lease()->resync_id_generator("contacts");
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, ContactStepsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

// Mixes all four placeholder shapes with names that merely look similar, and varies which parts
// are filled to reach each fallback.
TEST_P(ContactStepsTest, PlaceholderDisplayNamesAreHealedAndOthersLeftAlone) {
  add_contact(1, "company", "None None", nullptr, nullptr, " Acme SL ");
  // A company without a company name falls back to the person, trimmed and joined as "Ana Ruiz".
  add_contact(2, "company", "Contact None", " Ana ", "Ruiz", "");
  add_contact(3, "person", "None Ruiz", "", " Ruiz ", "Acme SL");
  // The "Ana" in the placeholder is not reused: both name parts are empty, so the company name is
  // taken.
  add_contact(4, "person", "Ana None", "", "", "Acme SL");
  // Nothing is left to build from, so the expected name is "Contact 5", from the row id.
  add_contact(5, "person", "None None", nullptr, nullptr, nullptr);
  add_contact(6, "company", "Nonesuch Ltd", "", "", "Other");  // a real name
  add_contact(7, "person", "none of them", "", "", "Other");   // not the placeholder's case
  add_contact(8, "person", "My own None", "Ana", "", "");      // ends with " None": a placeholder
  LogCapture log;
  run(fix_placeholder_display_names);
  EXPECT_EQ(display_name(1), "Acme SL");
  EXPECT_EQ(display_name(2), "Ana Ruiz");
  EXPECT_EQ(display_name(3), "Ruiz");
  EXPECT_EQ(display_name(4), "Acme SL");
  EXPECT_EQ(display_name(5), "Contact 5");
  EXPECT_EQ(display_name(6), "Nonesuch Ltd");
  EXPECT_EQ(display_name(7), "none of them");
  EXPECT_EQ(display_name(8), "Ana");
  // Rows 1 to 5 and row 8 match the query; rows 6 and 7 do not.
  EXPECT_TRUE(log.contains("migrate: healed 6 placeholder display_name(s)"));
}

// Covers a match by e-mail, three inserts with ever fewer fields, and a lead that is already
// linked.
TEST_P(ContactStepsTest, OrphanedLeadsAreLinkedByEmailOrGetANewContact) {
  add_contact(1, "person", "Existing", "", "", "");
  // add_contact takes no e-mail, so the address that lead 1 must match is set afterwards.
  exec("UPDATE contacts SET email = 'ana@example.com' WHERE id = 1");
  create(
      "CREATE TABLE tundo (id INTEGER PRIMARY KEY, contact_id INTEGER, first_name TEXT, "
      "last_name TEXT, company TEXT, email_1 TEXT, email_2 TEXT, phone TEXT, linkedin_url TEXT, "
      "personality TEXT, role TEXT)");
  // Lead 1 has blanks around a known address, lead 2 is full, lead 3 has only a company, lead 4
  // has nothing, and lead 5 already points at contact 1.
  exec(
      "INSERT INTO tundo (id, contact_id, first_name, last_name, company, email_1, email_2, "
      "phone, linkedin_url, personality, role) VALUES "
      "(1, NULL, 'Ana', 'Ruiz', NULL, ' ana@example.com ', NULL, NULL, NULL, NULL, NULL), "
      "(2, NULL, ' Luis ', NULL, 'Acme', 'luis@example.com', 'l2@example.com', '600', "
      "'https://li/luis', 'calm', 'CTO'), "
      "(3, NULL, NULL, NULL, ' Beta SL ', NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(5, 1, 'Already', 'Linked', NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  LogCapture log;
  run(backfill_lead_contact_links);
  EXPECT_EQ(scalar("SELECT contact_id FROM tundo WHERE id = 1").as_int(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM tundo WHERE contact_id IS NULL").as_int(), 0);
  // Reads the contact through the link, which checks the insert and the written id together.
  const auto luis = database->lease()->query_one(
      "SELECT c.* FROM contacts c JOIN tundo t ON t.contact_id = c.id WHERE t.id = 2");
  ASSERT_TRUE(luis);
  EXPECT_EQ(luis->text("kind"), "person");
  EXPECT_EQ(luis->text("source"), "tundo");
  // The display name is trimmed from " Luis " and has no trailing space for the missing last name.
  EXPECT_EQ(luis->text("display_name"), "Luis");
  EXPECT_EQ(luis->text("company_name"), "Acme");
  EXPECT_EQ(luis->text("email_alt"), "l2@example.com");
  EXPECT_EQ(luis->text("linkedin"), "https://li/luis");
  EXPECT_EQ(luis->text("role"), "CTO");
  EXPECT_EQ(luis->integer("is_archived"), 0);
  EXPECT_EQ(display_name(scalar("SELECT contact_id FROM tundo WHERE id = 3").as_int()), "Beta SL");
  // With no name, company or e-mail the plain word is used, without an id.
  EXPECT_EQ(display_name(scalar("SELECT contact_id FROM tundo WHERE id = 4").as_int()), "Contact");
  EXPECT_EQ(scalar("SELECT contact_id FROM tundo WHERE id = 5").as_int(), 1);
  // Four unlinked leads give one match (lead 1) and three inserts (leads 2, 3 and 4).
  EXPECT_TRUE(log.contains(
      "migrate: linked 4 orphaned lead(s) to the spine (3 new contact(s), 1 matched by email)"));

  // After the first run no lead has a NULL link, so repeating it must not add contacts.
  const auto contacts = scalar("SELECT count(*) FROM contacts").as_int();
  run(backfill_lead_contact_links);
  EXPECT_EQ(scalar("SELECT count(*) FROM contacts").as_int(), contacts);
}

}  // namespace
}  // namespace norvane::migrations
