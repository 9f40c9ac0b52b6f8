/*
 * Defines the contacts and documents tables and converts their rows to objects and on to JSON. The
 * contacts schema also drives single-field updates: is_writable_contact_field decides which names
 * may be set, and contact_field_value uses the column's type and nullability to turn a JSON value
 * into a database value. Bad names and values are reported as std::invalid_argument.
 */
#include "core/models/contact.h"

#include <set>
#include <stdexcept>

#include "core/time.h"

namespace norvane {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  // A character other than white space is known to exist here, so find_last_not_of cannot fail.
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// company_id points back into contacts, so one contact can be linked to another as its company.
// Only kind, display_name and is_archived are explicitly declared not null.
schema::Table build_contacts_table() {
  using namespace schema;
  Table t;
  t.name = "contacts";
  t.columns = {
      integer("id").primary(),
      string("kind", 10).not_null(),
      integer("company_id").references("contacts"),
      string("display_name", 200).not_null().indexed(),
      string("first_name", 100),
      string("last_name", 100),
      string("company_name", 200).indexed(),
      string("vat_number", 50).indexed(),
      string("country_code", 2).default_text(""),
      string("tax_id_type", 2).default_text(""),
      string("email", 254).indexed(),
      string("email_alt", 254),
      string("phone", 50),
      string("linkedin", 500),
      string("addr_line1", 200),
      string("addr_line2", 200),
      string("postcode", 20),
      string("city", 100),
      string("country", 100),
      string("language", 5),
      string("currency", 3),
      numeric("hourly_rate", 12, 2),
      string("logo_path", 500).default_text(""),
      string("personality", 32),
      string("role", 120),
      string("source", 20),
      boolean("is_archived").not_null().default_bool(false),
      date_time("deleted_at"),
      text("notes"),
      date_time("created_at"),
      date_time("updated_at"),
  };
  return t;
}

// contact_id is a declared reference to contacts. owner_id has none, so the database does not
// check that the owner named by owner_kind and owner_id exists.
schema::Table build_documents_table() {
  using namespace schema;
  Table t;
  t.name = "documents";
  t.columns = {integer("id").primary(),
               integer("contact_id").references("contacts").indexed(),
               string("owner_kind", 20).default_text(""),
               integer("owner_id").indexed(),
               string("filename", 300).not_null(),
               string("stored_path", 500).not_null(),
               string("file_type", 50),
               integer("file_size"),
               date_time("uploaded_at")};
  return t;
}

// A default-constructed JSON value is null, so an absent value still appears under its key instead
// of dropping out of the object.
nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

nlohmann::ordered_json optional_json(const std::optional<long long>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

// Built once and shared, because the field checks below look up columns here on every call.
const schema::Table& contacts_table() {
  static const schema::Table table = build_contacts_table();
  return table;
}

void declare_contact_tables(schema::Metadata& metadata) {
  metadata.add(contacts_table());
  metadata.add(build_documents_table());
}

// Columns whose absence has to stay visible, such as company_id and deleted_at, are read into
// optionals.
Contact Contact::from_row(const db::Row& row) {
  Contact c;
  c.id = row.integer("id");
  c.kind = row.text("kind");
  c.company_id = row.opt_integer("company_id");
  c.display_name = row.text("display_name");
  c.first_name = row.text("first_name");
  c.last_name = row.text("last_name");
  c.company_name = row.text("company_name");
  c.vat_number = row.text("vat_number");
  c.country_code = row.text("country_code");
  c.tax_id_type = row.text("tax_id_type");
  c.email = row.text("email");
  c.email_alt = row.text("email_alt");
  c.phone = row.text("phone");
  c.linkedin = row.text("linkedin");
  c.addr_line1 = row.text("addr_line1");
  c.addr_line2 = row.text("addr_line2");
  c.postcode = row.text("postcode");
  c.city = row.text("city");
  c.country = row.text("country");
  c.language = row.text("language");
  c.currency = row.text("currency");
  c.hourly_rate = row.decimal("hourly_rate");
  c.logo_path = row.text("logo_path");
  c.personality = row.text("personality");
  c.role = row.text("role");
  c.source = row.text("source");
  c.is_archived = row.boolean("is_archived");
  c.deleted_at = row.opt_text("deleted_at");
  c.notes = row.text("notes");
  c.created_at = row.opt_text("created_at");
  c.updated_at = row.opt_text("updated_at");
  return c;
}

std::string Contact::contact_name() const {
  // Trimming removes the joining space when one part is empty, so an empty first name and the last
  // name "b" give "b", and two empty parts give an empty string.
  return trim(first_name + " " + last_name);
}

// The kind decides which name is tried first, and the other one is the fallback. With both blank,
// a contact with id 12 is labelled "Contact 12". The stored display_name is not consulted.
std::string Contact::label() const {
  const std::string person = contact_name();
  const std::string& first = kind == "company" ? company_name : person;
  const std::string& second = kind == "company" ? person : company_name;
  if (!trim(first).empty()) return first;
  if (!trim(second).empty()) return second;
  return "Contact " + std::to_string(id);
}

// Adds contact_name, which is computed and has no column, and leaves out deleted_at.
nlohmann::ordered_json Contact::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["kind"] = kind;
  j["company_id"] = optional_json(company_id);
  j["display_name"] = display_name;
  j["first_name"] = first_name;
  j["last_name"] = last_name;
  j["contact_name"] = contact_name();
  j["company_name"] = company_name;
  j["vat_number"] = vat_number;
  j["country_code"] = country_code;
  j["tax_id_type"] = tax_id_type;
  j["email"] = email;
  j["email_alt"] = email_alt;
  j["phone"] = phone;
  j["linkedin"] = linkedin;
  j["addr_line1"] = addr_line1;
  j["addr_line2"] = addr_line2;
  j["postcode"] = postcode;
  j["city"] = city;
  j["country"] = country;
  j["language"] = language;
  j["currency"] = currency;
  // The exact decimal becomes a floating-point number in the output, and a missing rate becomes
  // null rather than 0.
  j["hourly_rate"] =
      hourly_rate ? nlohmann::ordered_json(hourly_rate->to_double()) : nlohmann::ordered_json();
  j["logo_path"] = logo_path;
  j["personality"] = personality;
  j["role"] = role;
  j["source"] = source;
  j["is_archived"] = is_archived;
  j["notes"] = notes;
  j["created_at"] = optional_json(iso_naive(created_at));
  j["updated_at"] = optional_json(iso_naive(updated_at));
  return j;
}

// A name has to be a real contacts column and not one of the internal ones. Columns added to the
// table become writable through this check unless they are listed here too.
bool is_writable_contact_field(const std::string& name) {
  static const std::set<std::string> internal = {"id", "is_archived", "deleted_at", "created_at",
                                                 "updated_at"};
  return !internal.count(name) && contacts_table().column(name) != nullptr;
}

db::Value contact_field_value(const std::string& name, const nlohmann::json& value) {
  const schema::Column* column = contacts_table().column(name);
  if (!column || !is_writable_contact_field(name)) {
    throw std::invalid_argument("unknown contact field: " + name);
  }
  // Null clears the field. A nullable column such as company_id gets SQL NULL, while kind and
  // display_name get an empty string, which their NOT NULL constraint accepts.
  if (value.is_null()) {
    if (column->nullable && name != "display_name") return db::Value();
    return db::Value(std::string());
  }
  switch (column->type) {
    case schema::Type::integer:
      // Only whole JSON numbers pass: 3 is accepted, but 3.0 and true end in the exception below.
      if (value.is_number_integer()) return db::Value(value.get<long long>());
      if (value.is_string()) {
        const std::string text = trim(value.get<std::string>());
        if (text.empty()) return db::Value();
        // stoll stops at the first character it cannot use, so "12a" gives 12 with used at 2.
        // Comparing that with the length 3 rejects it. Text without digits, or a number too large
        // for long long, throws inside stoll and ends in the same error.
        try {
          size_t used = 0;
          long long n = std::stoll(text, &used);
          if (used == text.size()) return db::Value(n);
        } catch (const std::exception&) {
        }
      }
      throw std::invalid_argument(name + " must be a whole number");
    case schema::Type::numeric: {
      std::optional<Decimal> d;
      // The number is parsed from its JSON text, so 45.5 reaches Decimal as those digits and not
      // as a binary fraction.
      if (value.is_number()) d = Decimal::parse(value.dump());
      if (value.is_string()) {
        if (trim(value.get<std::string>()).empty()) return db::Value();
        d = Decimal::parse(value.get<std::string>());
      }
      // Reached with no value when the text did not parse, or when the JSON was neither a number
      // nor a string, such as a list.
      if (!d) throw std::invalid_argument(name + " must be an amount");
      return db::Value(*d);
    }
    default: {
      // Only string and text columns get this far, as the boolean and date columns are all
      // internal. Other JSON values are stored as their JSON text, so the number 28001 sent as a
      // postcode becomes "28001".
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      return db::Value(text);
    }
  }
}

Document Document::from_row(const db::Row& row) {
  Document d;
  d.id = row.integer("id");
  d.contact_id = row.opt_integer("contact_id");
  d.owner_kind = row.text("owner_kind");
  d.owner_id = row.opt_integer("owner_id");
  d.filename = row.text("filename");
  d.stored_path = row.text("stored_path");
  d.file_type = row.text("file_type");
  d.file_size = row.integer("file_size");
  d.uploaded_at = row.opt_text("uploaded_at");
  return d;
}

// stored_path is left out, so the JSON tells the file's name, type and size but not where it is
// kept.
nlohmann::ordered_json Document::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["contact_id"] = optional_json(contact_id);
  j["owner_kind"] = owner_kind;
  j["owner_id"] = optional_json(owner_id);
  j["filename"] = filename;
  j["file_type"] = file_type;
  j["file_size"] = file_size;
  j["uploaded_at"] = optional_json(iso_naive(uploaded_at));
  return j;
}

}  // namespace norvane
