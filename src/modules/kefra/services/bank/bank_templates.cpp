#include "modules/kefra/services/bank/bank_templates.h"

#include "core/base/error.h"
#include "core/text/numbers.h"
#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

std::optional<BankTemplate> find(db::Connection& conn, long long id) {
  const auto row = conn.query_one("SELECT * FROM bank_templates WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return BankTemplate::from_row(*row);
}

BankTemplate existing(db::Connection& conn, long long id) {
  auto found = find(conn, id);
  if (!found) throw NotFound("Bank template #" + std::to_string(id) + " not found.");
  return *found;
}

std::string checked_name(const nlohmann::json& body) {
  const std::string name(text::trim(
      body.contains("name") && body["name"].is_string() ? body["name"].get<std::string>() : ""));
  if (name.empty()) throw InvalidInput("Template name is required.");
  return name;
}

// The mapping as stored: a JSON object from column position to field; anything that is not an
// object maps nothing.
std::string checked_mapping(const nlohmann::json& body) {
  const nlohmann::json mapping =
      body.contains("column_mapping") && body["column_mapping"].is_object()
          ? body["column_mapping"]
          : nlohmann::json::object();
  std::string missing;
  for (const auto& field : mappable_bank_fields()) {
    if (!field.required) continue;
    bool mapped = false;
    for (const auto& [column, value] : mapping.items()) {
      mapped = mapped || (value.is_string() && value.get<std::string>() == field.value);
    }
    if (!mapped) missing += (missing.empty() ? "" : ", ") + std::string(field.label);
  }
  if (!missing.empty()) throw InvalidInput("Required fields not mapped: " + missing);
  return mapping.dump();
}

long long checked_header_row(const nlohmann::json& body) {
  if (!body.contains("header_row") || body["header_row"].is_null()) return 0;
  const auto row = text::whole_number(body["header_row"]);
  if (!row) throw InvalidInput("Header row must be a whole number.");
  if (*row < 0) throw InvalidInput("Header row must be 0 or greater.");
  return *row;
}

std::optional<std::string> text_or_null(const nlohmann::json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  return std::string(text::trim(body[key].get<std::string>()));
}

std::optional<std::string> headers_of(const nlohmann::json& body) {
  if (!body.contains("original_headers") || body["original_headers"].is_null()) {
    return std::nullopt;
  }
  return body["original_headers"].dump();
}

}  // namespace

const std::vector<MappableField>& mappable_bank_fields() {
  static const std::vector<MappableField> fields = {
      {"value_date", "Value Date", true},
      {"transaction_date", "Transaction Date", false},
      {"amount", "Amount", true},
      {"reason", "Description/Reason", true},
      {"movement_type", "Movement Type", false},
      {"currency", "Currency", false},
      {"comments", "Comments", false},
  };
  return fields;
}

nlohmann::ordered_json mappable_bank_fields_json() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& field : mappable_bank_fields()) {
    out.push_back({{"value", field.value}, {"label", field.label}, {"required", field.required}});
  }
  return out;
}

std::vector<BankTemplate> BankTemplates::list() const {
  std::vector<BankTemplate> out;
  for (const auto& row : db_.lease()->query("SELECT * FROM bank_templates ORDER BY name, id")) {
    out.push_back(BankTemplate::from_row(row));
  }
  return out;
}

BankTemplate BankTemplates::create(const nlohmann::json& body) const {
  if (!body.is_object() || body.empty()) throw InvalidInput("No JSON body.");
  const std::string name = checked_name(body);
  db::Transaction tx(db_);
  if (tx->query_one("SELECT id FROM bank_templates WHERE name = ?", {name})) {
    throw Conflict("Template \"" + name + "\" already exists.");
  }
  const std::string mapping = checked_mapping(body);
  const long long header_row = checked_header_row(body);
  const bool is_default = body.contains("is_default") && body["is_default"].is_boolean() &&
                          body["is_default"].get<bool>();
  if (is_default) tx->execute("UPDATE bank_templates SET is_default = ?", {false});
  const auto description = text_or_null(body, "description");
  const auto headers = headers_of(body);
  const long long id = tx->insert_returning_id(
      "INSERT INTO bank_templates (name, description, column_mapping, original_headers, "
      "header_row, is_default, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {name, description ? db::Value(*description) : db::Value(), mapping,
       headers ? db::Value(*headers) : db::Value(), header_row, is_default, clock_.now_utc()});
  auto created = existing(tx.conn(), id);
  tx.commit();
  return created;
}

BankTemplate BankTemplates::update(long long id, const nlohmann::json& body) const {
  db::Transaction tx(db_);
  existing(tx.conn(), id);
  if (!body.is_object()) throw InvalidInput("No JSON body.");
  // Every given field is checked first: a refused update changes nothing.
  std::vector<std::pair<std::string, db::Value>> changes;
  if (body.contains("name")) {
    const std::string name = checked_name(body);
    if (tx->query_one("SELECT id FROM bank_templates WHERE name = ? AND id <> ?", {name, id})) {
      throw Conflict("Name \"" + name + "\" already taken.");
    }
    changes.emplace_back("name", name);
  }
  if (body.contains("column_mapping"))
    changes.emplace_back("column_mapping", checked_mapping(body));
  if (body.contains("header_row")) changes.emplace_back("header_row", checked_header_row(body));
  if (body.contains("description")) {
    const auto description = text_or_null(body, "description");
    changes.emplace_back("description", description ? db::Value(*description) : db::Value());
  }
  if (body.contains("original_headers")) {
    const auto headers = headers_of(body);
    changes.emplace_back("original_headers", headers ? db::Value(*headers) : db::Value());
  }
  for (const auto& [column, value] : changes) {
    // Column names come from the fixed list above, never from the request.
    tx->execute("UPDATE bank_templates SET " + db::quote_identifier(column) + " = ? WHERE id = ?",
                {value, id});
  }
  auto updated = existing(tx.conn(), id);
  tx.commit();
  return updated;
}

void BankTemplates::remove(long long id) const {
  db::Transaction tx(db_);
  existing(tx.conn(), id);
  tx->execute("DELETE FROM bank_templates WHERE id = ?", {id});
  tx.commit();
}

BankTemplate BankTemplates::set_default(long long id) const {
  db::Transaction tx(db_);
  existing(tx.conn(), id);
  tx->execute("UPDATE bank_templates SET is_default = ?", {false});
  tx->execute("UPDATE bank_templates SET is_default = ? WHERE id = ?", {true, id});
  auto marked = existing(tx.conn(), id);
  tx.commit();
  return marked;
}

}  // namespace norvane::kefra
