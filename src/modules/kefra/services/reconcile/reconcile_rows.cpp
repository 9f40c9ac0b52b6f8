#include "modules/kefra/services/reconcile/reconcile_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text/numbers.h"
#include "core/text/unicode.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

bool has_origin(const Movement& m, Origin origin) {
  switch (origin) {
    case Origin::invoice_only:
      return m.has_pdf && !m.has_bank_row;
    case Origin::bank_only:
      return !m.has_pdf && m.has_bank_row;
    case Origin::matched:
      return m.has_pdf && m.has_bank_row;
    case Origin::archived:
      return m.archived_at.has_value();
    case Origin::unarchived:
      return !m.archived_at.has_value();
  }
  return false;
}

void append_json_string(std::string& out, std::string_view text) {
  const std::string valid = text::is_valid_utf8(text) ? std::string() : text::to_valid_utf8(text);
  const std::string_view source = valid.empty() ? text : std::string_view(valid);
  out += '"';
  for (const char c : source) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

void append_key(std::string& out, const char* key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

void append_json(std::string& out, const MovementBrief& brief) {
  out += '{';
  append_key(out, "id", true);
  out += std::to_string(brief.id);
  append_key(out, "pdf_number");
  out += brief.pdf_number ? std::to_string(*brief.pdf_number) : "null";
  append_key(out, "name");
  append_json_string(out, brief.name);
  append_key(out, "invoice_number");
  append_optional(out, brief.invoice_number);
  append_key(out, "movement_type");
  append_optional(out, brief.movement_type);
  append_key(out, "amount");
  append_json_string(out, brief.amount);
  append_key(out, "amount_num");
  char number[32];
  const auto written = std::to_chars(number, number + sizeof number, brief.amount_num);
  const std::string_view digits(number, static_cast<size_t>(written.ptr - number));
  out += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";  // a float, as documented
  append_key(out, "fx");
  out += brief.fx ? "true" : "false";
  append_key(out, "date");
  append_optional(out, brief.date);
  append_key(out, "direction");
  append_json_string(out, brief.direction);
  append_key(out, "v");
  append_json_string(out, brief.version);
  out += '}';
}

nlohmann::ordered_json MovementBrief::to_json() const {
  std::string text;
  append_json(text, *this);
  return nlohmann::ordered_json::parse(text);
}

std::string movement_version(const Movement& m) {
  return m.updated_at ? iso_utc(*m.updated_at) : "";
}

MovementBrief movement_brief(const Movement& m) {
  MovementBrief brief;
  brief.id = m.id;
  brief.pdf_number = m.pdf_number;
  const auto filled = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  brief.name = filled(m.company_name) ? *m.company_name : filled(m.reason) ? *m.reason : "—";
  brief.invoice_number = m.invoice_number;
  brief.movement_type = m.movement_type;
  const std::string currency = m.invoice_currency.value_or("EUR");
  brief.fx = currency != "EUR" && !m.has_bank_row;
  const bool invoice_side = m.has_pdf;
  if (brief.fx) {
    const Decimal shown = m.total_amount ? *m.total_amount : m.amount.value_or(Decimal());
    brief.amount = shown.to_string() + " " + currency;
  } else {
    brief.amount = m.amount.value_or(Decimal()).to_string() + " €";
  }
  const std::optional<Decimal> magnitude =
      invoice_side && m.total_amount ? m.total_amount : m.amount;
  brief.amount_num = magnitude ? std::fabs(magnitude->to_double()) : 0.0;
  const std::optional<Date> when = m.invoice_date ? m.invoice_date
                                   : m.value_date ? m.value_date
                                                  : m.transaction_date;
  if (when) brief.date = when->iso();
  brief.direction = m.direction;
  brief.version = movement_version(m);
  return brief;
}

std::optional<std::vector<long long>> id_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<long long> ids;
  for (const auto& entry : value) {
    if (!entry.is_number_integer()) return std::nullopt;
    const long long id = entry.get<long long>();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

SeenVersions seen_versions(const nlohmann::json& body) {
  SeenVersions seen;
  if (!body.is_object() || !body.contains("seen") || !body["seen"].is_object()) return seen;
  for (const auto& [key, value] : body["seen"].items()) {
    const auto id = text::parse_whole_number(key);
    if (id && value.is_string()) seen[*id] = value.get<std::string>();
  }
  return seen;
}

Movement require_row(db::Connection& conn, long long id, Origin origin, const SeenVersions& seen) {
  auto m = find_movement(conn, id);
  if (!m || !has_origin(*m, origin)) throw Stale();
  if (const auto it = seen.find(id); it != seen.end() && it->second != movement_version(*m)) {
    throw Stale();
  }
  return std::move(*m);
}

std::vector<Movement> require_rows(db::Connection& conn, const std::vector<long long>& ids,
                                   Origin origin, const SeenVersions& seen) {
  std::vector<Movement> rows;
  rows.reserve(ids.size());
  for (const long long id : ids)
    rows.push_back(require_row(conn, id, origin, seen));
  return rows;
}

}  // namespace norvane::kefra
