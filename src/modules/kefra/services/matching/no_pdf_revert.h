#pragma once

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"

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

}  // namespace norvane::kefra
