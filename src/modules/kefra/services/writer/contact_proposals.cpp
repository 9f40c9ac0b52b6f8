#include "modules/kefra/services/writer/contact_proposals.h"

#include <algorithm>
#include <cmath>

#include "core/text/fuzz.h"
#include "core/text/unicode.h"

namespace norvane::kefra {

namespace {

constexpr double kMinimumScore = 70.0;

std::string field_of(const Contact& c, const std::string& field) {
  if (field == "addr_line1") return c.addr_line1;
  if (field == "addr_line2") return c.addr_line2;
  if (field == "postcode") return c.postcode;
  if (field == "city") return c.city;
  if (field == "country") return c.country;
  if (field == "phone") return c.phone;
  if (field == "email") return c.email;
  return "";
}

bool blank(const std::string& value) {
  return text::trim(value).empty();
}

ContactCandidate candidate(const Contact& c, double score) {
  ContactCandidate out;
  out.id = c.id;
  out.label = c.label();
  out.vat_number = c.vat_number;
  out.score = std::round(score * 10.0) / 10.0;
  for (const auto& field : fillable_contact_fields()) {
    const std::string value = field_of(c, field);
    out.details[field] = value;
    if (blank(value)) out.blank_fields.push_back(field);
  }
  return out;
}

std::vector<Contact> live_companies(db::Connection& conn) {
  std::vector<Contact> out;
  for (const auto& row : conn.query(
           "SELECT * FROM contacts WHERE kind = 'company' AND NOT is_archived ORDER BY id")) {
    out.push_back(Contact::from_row(row));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& fillable_contact_fields() {
  static const std::vector<std::string> fields = {"addr_line1", "addr_line2", "postcode", "city",
                                                  "country",    "phone",      "email"};
  return fields;
}

ContactMatch find_matches(db::Connection& conn, const Movement& movement) {
  ContactMatch match;
  if (movement.direction == kEmitted || movement.contact_id) {
    match.status = "linked";
    if (movement.contact_id) {
      if (const auto row =
              conn.query_one("SELECT * FROM contacts WHERE id = ?", {*movement.contact_id})) {
        match.contact = candidate(Contact::from_row(*row), 100.0);
      }
    }
    return match;
  }
  const auto companies = live_companies(conn);
  const std::string vat(text::trim(movement.vat_number.value_or("")));
  if (!vat.empty()) {
    for (const auto& company : companies) {
      if (company.vat_number == vat) {
        match.status = "confident";
        match.candidates.push_back(candidate(company, 100.0));
        return match;
      }
    }
  }
  const std::string name(text::trim(movement.company_name.value_or("")));
  if (!name.empty()) {
    for (const auto& company : companies) {
      std::string label(text::trim(company.company_name));
      if (label.empty()) label = std::string(text::trim(company.display_name));
      if (label.empty()) continue;
      const double score = fuzz::token_sort_ratio(name, label);
      if (score >= kMinimumScore) match.candidates.push_back(candidate(company, score));
    }
  }
  std::stable_sort(match.candidates.begin(), match.candidates.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  match.status = match.candidates.empty()       ? "none"
                 : match.candidates.size() == 1 ? "confident"
                                                : "ambiguous";
  return match;
}

std::map<std::string, std::string> plan_fills(const Contact& contact,
                                              const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> plan;
  for (const auto& field : fillable_contact_fields()) {
    const auto it = fields.find(field);
    if (it == fields.end() || blank(it->second) || !blank(field_of(contact, field))) continue;
    plan[field] = std::string(text::trim(it->second));
  }
  return plan;
}

std::vector<std::string> apply_fills(db::Connection& conn, const Contact& contact,
                                     const std::map<std::string, std::string>& fields) {
  std::vector<std::string> applied;
  for (const auto& [field, value] : plan_fills(contact, fields)) {
    // The field names come from the fixed list above, never from the request.
    conn.execute("UPDATE contacts SET " + db::quote_identifier(field) + " = ? WHERE id = ?",
                 {value, contact.id});
    applied.push_back(field);
  }
  return applied;
}

}  // namespace norvane::kefra
