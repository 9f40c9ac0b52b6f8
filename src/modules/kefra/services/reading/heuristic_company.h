#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::kefra {

struct CompanyMatch {
  std::string name;
  double confidence = 0;
};

// The full legal name of the company that a file-name hint abbreviates ("ACME" in
// "1568_ACME.pdf"): the line of the text that best contains the hint (partial ratio of the
// upper-cased hint against each upper-cased line of 3 to 200 characters, plus 2 for a legal-entity
// suffix such as "S.L." or "GmbH"; the earliest line wins a tie). The name is cut from that line
// after its last suffix, or is the line without leading numbers and a trailing amount. A best
// score below 40, a hint shorter than two characters or an empty text give no match.
std::optional<CompanyMatch> fuzzy_match_company_in_text(std::string_view hint,
                                                        std::string_view text);

// A company name already confirmed on an earlier invoice that occurs in this text: the longest
// name contained in the text (any case) with confidence 0.95; else the name whose weighted ratio
// against some line of the text is highest, when it is at least 85.
std::optional<CompanyMatch> match_known_company(std::string_view text,
                                                const std::vector<std::string>& known_names);

}  // namespace norvane::kefra
