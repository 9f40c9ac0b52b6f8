#pragma once

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// What an unmatch leaves: the same row, now invoice-only, and a new bank-only row.
struct UnfusedPair {
  Movement invoice;
  Movement bank_row;
};

// Takes the bank side out of a fused row (unmatch) into a new bank-only row; `fused` is
// updated in place and returned in the pair. A merged row comes back as one combined bank row:
// the individual instalments are not kept. The match ledger stays with the invoice. Never
// commits. InvalidInput "Movement #<id> is not fused" unless both sides are present.
UnfusedPair split_fusion(db::Connection& conn, const Clock& clock, Movement& fused);

// A bank-only row (new, not yet inserted) carrying the bank side of `bank_side`, with its
// direction, amount and payment date derived from the signed amount and the dates.
Movement bank_only_row(const Movement& bank_side);

}  // namespace norvane::kefra
