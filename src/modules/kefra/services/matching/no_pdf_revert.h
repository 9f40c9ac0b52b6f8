#pragma once

#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"
#include "modules/kefra/services/ids/id_operation.h"

namespace norvane::kefra {

// The shape that creating an invoice from a bank row leaves: a no-PDF-by-design invoice fused
// with the bank row it came from.
bool is_revertible_no_pdf_invoice(const Movement& m);

// Turns such an invoice back into the plain bank-only row it came from: the invoice side is
// cleared, its invoice ID freed (a gap the caller journals), the id, bank side and category
// kept, so the same row returns to the unmatched bank pool. The one function behind both the
// archive and the bulk delete, so the two cannot drift apart. Never commits.
// InvalidInput when the row is not of that shape: clearing the invoice side of any other row
// would drop a real document's fields.
void revert_no_pdf_invoice(db::Connection& conn, const Clock& clock, Movement& m);

// The evidence of a revert, shared by every path that reverts (Reconcile's archive, the bulk
// delete) so that their journal records cannot drift apart either.

// The journal item of a row about to be reverted, built before the revert: its invoice ID and
// file name become a gap (the new ones stay empty).
KefraIdJournalItem revert_item(const Movement& m);

// "Reverted no-PDF invoice #<a>, #<b> to a bank movement (ID freed)", or without numbers when
// no item had one.
std::string revert_summary(const std::vector<KefraIdJournalItem>& items);

// Writes one "revert" operation with these items into the running ID operation (its commit
// keeps it); nothing, and nullptr, when there are no items.
JournalEntry* record_revert(IdOperation& op, std::vector<KefraIdJournalItem> items);

}  // namespace norvane::kefra
