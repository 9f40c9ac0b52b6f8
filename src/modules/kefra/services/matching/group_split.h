#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/decimal.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// One bank transfer that settles several invoices: the bank row is split into one child bank
// row per invoice and each child is fused with its invoice. The parent is snapshotted in
// `bank_row_splits` under the group label the members carry, which both undoes the split and
// keeps a re-imported statement from bringing the parent back. None of these commit; refusals
// are InvalidInput, thrown before anything is written.

inline constexpr int kMaxGroupSize = 4;

// The reason a child row carries: the parent's (trimmed) reason cut so that " (<i>/<n>)" still
// fits the column. Equal shares of one date would otherwise share the de-duplication key.
std::string child_reason(const std::optional<std::string>& parent_reason, int i, int n);

// Confirms a group: `invoices` in the caller's order, the last absorbing any difference within
// `amount_tolerance` so that the children add up exactly to the parent. Returns the label
// (32 lower-case hex digits); the invoices are updated in place.
std::string apply_group_split(db::Connection& conn, const Clock& clock, const Movement& bank_row,
                              std::vector<Movement>& invoices, Decimal amount_tolerance,
                              std::string_view status = kFusionManual);

// Unmatches every member, deletes the children and restores the parent (with a new id) from
// the snapshot, which is then forgotten. Refused once any member was unmatched by hand.
Movement undo_group_split(db::Connection& conn, const Clock& clock, std::string_view label);

// Forgets the snapshot of a group none of whose members carries the label any more.
void discard_group_split(db::Connection& conn, std::string_view label);

}  // namespace norvane::kefra
