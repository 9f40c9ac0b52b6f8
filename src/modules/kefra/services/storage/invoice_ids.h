#pragma once

#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/db/database.h"

namespace norvane::kefra {

// Another writer holds the invoice-ID counter longer than the wait allows.
struct PdfNumberBusy : Error {
  PdfNumberBusy() : Error(Kind::busy, "Another operation is saving, try again.") {}
};

// A direct write of the invoice-ID counter would issue a number twice.
struct CounterBelowIssued : Conflict {
  explicit CounterBelowIssued(std::string message) : Conflict(std::move(message)) {}
};

// Hands out invoice IDs (`pdf_number`) from the `next_pdf_id` setting. An ID is spent exactly
// when the row that carries it commits: allocation happens inside the caller's transaction, which
// keeps the counter row locked until it commits or rolls back, so concurrent allocators wait for
// each other and a rollback gives the number back. The counter is never lowered below an ID that
// was ever issued.
//
// Thread use: the object holds only the database reference; any thread may call it, and the
// database serialises allocators.
class InvoiceIds {
 public:
  explicit InvoiceIds(db::Database& db) : db_(db) {}

  // The ID for the row about to be inserted in the calling thread's open transaction (a
  // transaction of its own when there is none, which then commits at once). Fails with
  // PdfNumberBusy when another writer holds the counter past the database's wait.
  long long next_pdf_number() const;
  // Whether a movement of this direction receives an ID: emitted ones may go without.
  bool should_number(const std::string& direction) const;
  // Refuses a direct write of the counter (settings, renumbering) that would issue a number
  // twice: a live ID or the ID of a deleted invoice at or above `new_value`.
  void check_counter_write(long long new_value, std::optional<long long> current) const;

 private:
  db::Database& db_;
};

}  // namespace norvane::kefra
