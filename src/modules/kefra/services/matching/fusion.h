#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"
#include "modules/kefra/models/movement_fields.h"

namespace norvane::kefra {

// Matching an invoice with a bank row folds the two into one movement that carries both sides
// and deletes the other. These operations decide nothing and never commit: they write on the
// caller's connection, inside the caller's transaction, and the caller commits or rolls back
// its whole batch. Refusals are InvalidInput, thrown before anything is written. Lock state is
// not checked here: a locked invoice may still be matched, merged and unmatched (payment state
// only).

// Copies one side (kPdfSide or kBankSide) field by field, in table order, without ever
// overwriting: a target value is replaced only while it is empty (null, empty text, false or
// a numeric zero) and the source's value is not null.
void fill_empty(Movement& target, const Movement& source, MovementFieldFlag side);

// The date the money moved on a bank row: its value date, else its transaction date.
std::optional<Date> bank_payment_date(const Movement& bank_row);

// Folds `source` into `target`: each side the source has and the target lacks is copied with
// the fill-empty rule, except that the bank's signed amount and a non-empty bank currency
// always win. The source row (with its rejections and ledger entries) is deleted before
// anything is written to the target, since both would briefly share the bank de-duplication
// key or the invoice ID. A target without an id is inserted. Returns `target`, as written.
Movement& apply_fusion(db::Connection& conn, const Clock& clock, Movement& target,
                       const Movement& source, double confidence,
                       std::string_view status = kFusionAuto);

// Folds several bank-only rows of one direction into an invoice-only row (one invoice paid in
// instalments): the invoice takes the bank side of the latest row, the signed total of all of
// them and their distinct reasons joined with " + ". Each consumed row is written to the match
// ledger of the invoice before it is deleted. Duplicate ids count once. Returns `invoice`.
Movement& apply_multi_fusion(db::Connection& conn, const Clock& clock, Movement& invoice,
                             const std::vector<Movement>& bank_rows,
                             std::string_view status = kFusionManual);

}  // namespace norvane::kefra
