#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/models/contact.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// A contact that may be the supplier of an invoice, with what the invoice could add to it.
struct ContactCandidate {
  long long id = 0;
  std::string label;
  std::string vat_number;
  double score = 0;                            // 0-100, one decimal
  std::vector<std::string> blank_fields;       // fillable fields empty on the contact
  std::map<std::string, std::string> details;  // every fillable field and its value
};

struct ContactMatch {
  std::string status;  // "linked", "confident", "ambiguous" or "none"
  std::vector<ContactCandidate> candidates;
  std::optional<ContactCandidate> contact;  // the linked one, for "linked"
};

// The fields an invoice may fill on a contact; what is there is never overwritten.
const std::vector<std::string>& fillable_contact_fields();

// The company contacts that may be the supplier of a received invoice: by tax identifier when
// it matches exactly, else by the token-sort similarity of the names (70 and above).
ContactMatch find_matches(db::Connection& conn, const Movement& movement);

// Of the submitted fields, those that are fillable, not blank and still empty on the contact.
std::map<std::string, std::string> plan_fills(const Contact& contact,
                                              const std::map<std::string, std::string>& fields);
// Writes that plan on the contact's row (in the caller's transaction); gives the field names.
std::vector<std::string> apply_fills(db::Connection& conn, const Contact& contact,
                                     const std::map<std::string, std::string>& fields);

}  // namespace norvane::kefra
