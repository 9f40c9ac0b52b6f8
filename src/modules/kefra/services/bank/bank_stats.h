#pragma once

#include "core/db/database.h"

namespace norvane::kefra {

// The counts on the import area's bank tiles.
struct BankStats {
  long long bank_count = 0;    // movements with a bank row
  long long bank_unfused = 0;  // bank rows without a document, not matched ("unfused" or
                               // "no_candidate")
  long long bank_fused = 0;    // bank rows with their document
  long long missing_pdf = 0;   // bank rows without a document that the user did not exclude
};

BankStats bank_stats(db::Database& db);

}  // namespace norvane::kefra
