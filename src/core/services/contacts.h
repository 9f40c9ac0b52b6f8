#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/capabilities.h"
#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/models/contact.h"
#include "core/registries.h"

namespace norvane {

// The `contacts` capability: the only way a module creates or finds contacts. Every call runs
// on the calling thread's connection, so it takes part in the caller's open transaction.
// Field names from callers are checked against the contact columns before any SQL is built;
// an unknown or internal name throws InvalidInput.
class CoreContacts : public Capability {
 public:
  CoreContacts(std::shared_ptr<db::Database> db, const schema::Metadata& metadata)
      : db_(std::move(db)), metadata_(metadata) {}

  std::optional<Contact> get(long long id) const;
  // Live contacts whose display name, company name or e-mail contains the query.
  std::vector<Contact> search(const std::string& query, int limit = 20) const;
  // By VAT number, then e-mail, then company name (live contacts only, lowest id first);
  // creates the contact when none matches. Never changes a found contact.
  Contact find_or_create(const std::optional<std::string>& vat,
                         const std::optional<std::string>& email,
                         const std::optional<std::string>& company_name,
                         const nlohmann::json& fields = nlohmann::json::object()) const;
  // Sets the given fields on the contact, or creates one when the id is absent or unknown.
  Contact upsert(std::optional<long long> id, const nlohmann::json& fields) const;
  // The company a person belongs to, linking (and creating) it from the person's company name.
  std::optional<Contact> company_for(long long person_id, bool create = true) const;
  // The ids that lookups keyed on a contact treat as one account.
  std::vector<long long> related_ids(long long id) const;
  // True when a live row of any declared table still refers to the contact.
  bool is_referenced(long long id) const;
  // Deletes the row inside the caller's transaction; false when there was none.
  bool delete_contact(long long id) const;

  // The global-search handler registered under "contacts".
  std::vector<SearchResult> search_handler(const std::string& query, int limit) const;

 private:
  Contact insert(const nlohmann::json& fields) const;
  void ensure_display_name(db::Connection& conn, long long id) const;

  std::shared_ptr<db::Database> db_;
  const schema::Metadata& metadata_;
};

// Percent-encodes everything but unreserved characters ("/" included).
std::string percent_encode(const std::string& text);

}  // namespace norvane
