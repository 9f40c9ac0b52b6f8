#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/schema.h"
#include "core/db/value.h"
#include "core/decimal.h"

namespace norvane {

// One row of the contact spine: a customer, supplier or prospect, or a person working for one.
struct Contact {
  long long id = 0;
  std::string kind = "company";
  std::optional<long long> company_id;
  std::string display_name;
  std::string first_name;
  std::string last_name;
  std::string company_name;
  std::string vat_number;
  std::string country_code;
  std::string tax_id_type;
  std::string email;
  std::string email_alt;
  std::string phone;
  std::string linkedin;
  std::string addr_line1;
  std::string addr_line2;
  std::string postcode;
  std::string city;
  std::string country;
  std::string language = "en";
  std::string currency = "EUR";
  std::optional<Decimal> hourly_rate;
  std::string logo_path;
  std::string personality;
  std::string role;
  std::string source = "manual";
  bool is_archived = false;
  std::optional<std::string> deleted_at;
  std::string notes;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static Contact from_row(const db::Row& row);
  // First and last name joined by one blank, trimmed.
  std::string contact_name() const;
  // Never empty: the name lists show and search by it.
  std::string label() const;
  nlohmann::ordered_json to_json() const;
};

// contacts and documents.
void declare_contact_tables(schema::Metadata& metadata);
const schema::Table& contacts_table();

// Columns a caller may set by name: every column but the id, the archive flags and the
// timestamps. Anything else is refused before SQL is built.
bool is_writable_contact_field(const std::string& name);
// Converts a caller's JSON value for a writable field to its SQL value; throws
// std::invalid_argument when the value does not fit the column.
db::Value contact_field_value(const std::string& name, const nlohmann::json& value);

struct Document {
  long long id = 0;
  std::optional<long long> contact_id;
  std::string owner_kind;
  std::optional<long long> owner_id;
  std::string filename;
  std::string stored_path;
  std::string file_type;
  long long file_size = 0;
  std::optional<std::string> uploaded_at;

  static Document from_row(const db::Row& row);
  // stored_path is never sent to the browser.
  nlohmann::ordered_json to_json() const;
};

}  // namespace norvane
