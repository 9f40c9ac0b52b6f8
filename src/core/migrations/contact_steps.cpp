/*
 * Repairs contact data left by earlier builds. One step gives every lead without a contact either
 * an existing contact with the same e-mail or a newly inserted one, and writes the id back to the
 * lead. The other rebuilds placeholder display names from the name and company fields still stored
 * on the contact. Both read their candidate rows first, update them one at a time by id, and log a
 * count only when there was something to do.
 */
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

namespace {

// Joins without a stray space when one part is empty: "" and "Ruiz" give "Ruiz", and two empty
// parts give "", which callers test to pick a fallback.
std::string join_name(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// Lets a lead table that lacks an optional column be read as if that value were empty.
std::string text_or_empty(const db::Row& row, const char* column) {
  return row.has(column) ? row.text(column) : std::string();
}

// Inserts a contact with the given values plus the defaults a new contact gets, keeping only
// the columns that the contacts table has.
int64_t insert_contact(db::Connection& conn,
                       const std::vector<std::pair<std::string, db::Value>>& values) {
  const auto present = present_columns(conn, "contacts");
  const std::string now = now_text();
  // Caller values come first and the defaults are appended without a duplicate check, so a caller
  // must not pass any of the five default columns or the INSERT would name it twice.
  std::vector<std::pair<std::string, db::Value>> all = values;
  for (auto&& [column, value] :
       std::vector<std::pair<std::string, db::Value>>{{"language", "en"},
                                                      {"currency", "EUR"},
                                                      {"notes", ""},
                                                      {"created_at", now},
                                                      {"updated_at", now}}) {
    all.emplace_back(column, value);
  }
  std::string columns;
  std::string marks;
  db::Params params;
  for (const auto& [column, value] : all) {
    // Skipping here keeps the column list, the question marks and the parameters the same length
    // and in the same order.
    if (!present.count(column)) continue;
    if (!columns.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += db::quote_identifier(column);
    marks += "?";
    params.push_back(value);
  }
  return conn.insert_returning_id(
      "INSERT INTO \"contacts\" (" + columns + ") VALUES (" + marks + ")", params);
}

}  // namespace

// Links leads whose contact_id is NULL and leaves linked ones alone, so a second run finds
// nothing. Contacts inserted during the loop are visible to later lookups: two leads sharing a new
// e-mail end up on one contact, the first counted as created and the second as matched.
void backfill_lead_contact_links(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!has_column(conn, "tundo", "contact_id") || !conn.has_table("contacts")) return;
  const auto leads =
      conn.query("SELECT * FROM \"tundo\" WHERE \"contact_id\" IS NULL ORDER BY \"id\"");
  int64_t created = 0;
  int64_t matched = 0;
  for (const auto& lead : leads) {
    const std::string email = trim(text_or_empty(lead, "email_1"));
    std::optional<int64_t> contact_id;
    // Persons are matched on e-mail only: names and companies are too ambiguous to merge on.
    if (!email.empty()) {
      // If several contacts share the address, the lowest id wins, which keeps the choice
      // repeatable.
      if (auto found = conn.query_one(
              "SELECT \"id\" FROM \"contacts\" WHERE \"email\" = ? ORDER BY \"id\" LIMIT 1",
              {email})) {
        contact_id = found->integer("id");
        ++matched;
      }
    }
    if (!contact_id) {
      const std::string first = trim(text_or_empty(lead, "first_name"));
      const std::string last = trim(text_or_empty(lead, "last_name"));
      const std::string company = text_or_empty(lead, "company");
      // The display name takes the first non-empty of person name, company, e-mail and the word
      // "Contact". Trimming serves this choice only; the name and company columns below receive
      // the lead's text untrimmed.
      std::string display = join_name(first, last);
      if (display.empty()) display = trim(company);
      if (display.empty()) display = email;
      if (display.empty()) display = "Contact";
      contact_id = insert_contact(conn, {{"kind", "person"},
                                         {"source", "tundo"},
                                         {"display_name", display},
                                         {"first_name", text_or_empty(lead, "first_name")},
                                         {"last_name", text_or_empty(lead, "last_name")},
                                         {"company_name", company},
                                         {"email", email},
                                         {"email_alt", text_or_empty(lead, "email_2")},
                                         {"phone", text_or_empty(lead, "phone")},
                                         {"linkedin", text_or_empty(lead, "linkedin_url")},
                                         {"personality", text_or_empty(lead, "personality")},
                                         {"role", text_or_empty(lead, "role")},
                                         {"is_archived", 0}});
      ++created;
    }
    // contact_id is set by now on both paths, by the match or by the insert.
    conn.execute("UPDATE \"tundo\" SET \"contact_id\" = ? WHERE \"id\" = ?",
                 {*contact_id, lead.integer("id")});
  }
  if (!leads.empty()) {
    logger("migrate")->info(
        "migrate: linked {} orphaned lead(s) to the spine ({} new contact(s), {} matched by "
        "email)",
        leads.size(), created, matched);
  }
}

// Rebuilds the name from the other columns and never from the placeholder itself, so "Ana None"
// with empty name fields and company "Acme SL" becomes "Acme SL". The length test in the query
// keeps the suffix start at 1 or above; for "X None", length 6, it starts at 2 and reads " None".
void fix_placeholder_display_names(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  if (!has_columns(conn, "contacts",
                   {"display_name", "kind", "first_name", "last_name", "company_name"})) {
    return;
  }
  // Only names an older build made from missing parts ("None None", "Contact None", "None X",
  // "X None"): display_name is the user's to edit, so nothing else is touched. The prefix and
  // suffix are compared byte for byte (case-sensitive, as the placeholder text is) with
  // substr, which both engines read the same way.
  const auto rows = conn.query(
      "SELECT \"id\", \"kind\", \"first_name\", \"last_name\", \"company_name\" FROM "
      "\"contacts\" WHERE \"display_name\" IN ('None None', 'Contact None') "
      "OR substr(\"display_name\", 1, 5) = 'None ' OR (length(\"display_name\") >= 5 AND "
      "substr(\"display_name\", length(\"display_name\") - 4) = ' None') ORDER BY \"id\"");
  for (const auto& row : rows) {
    // Trimming first makes a blank-only part count as empty, so it cannot win over a later choice.
    const std::string person = join_name(trim(row.text("first_name")), trim(row.text("last_name")));
    const std::string company = trim(row.text("company_name"));
    const std::string fallback = "Contact " + std::to_string(row.integer("id"));
    std::string name;
    // A company prefers its company name and any other kind the person name; each falls back to
    // the other, then to "Contact" with the row id, so the result is never empty.
    if (row.text("kind") == "company") {
      name = !company.empty() ? company : !person.empty() ? person : fallback;
    } else {
      name = !person.empty() ? person : !company.empty() ? company : fallback;
    }
    conn.execute("UPDATE \"contacts\" SET \"display_name\" = ? WHERE \"id\" = ?",
                 {name, row.integer("id")});
  }
  if (!rows.empty()) {
    logger("migrate")->info("migrate: healed {} placeholder display_name(s)", rows.size());
  }
}

}  // namespace norvane::migrations
