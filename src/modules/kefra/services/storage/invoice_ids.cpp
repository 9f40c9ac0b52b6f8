#include "modules/kefra/services/storage/invoice_ids.h"

#include <algorithm>

#include "core/settings.h"
#include "core/text/numbers.h"
#include "core/text/unicode.h"
#include "modules/kefra/setting_keys.h"

namespace norvane::kefra {

namespace {

const std::string kCounterKey = setting::next_pdf_id.key_text();

// The stored counter as a number: empty text counts as 1, anything that is not a whole number
// as 0; the next ID is never below 1.
long long issued_from(const std::optional<std::string>& stored) {
  const std::string text = stored.value_or("");
  long long value = 0;
  if (text::trim(text).empty()) {
    value = 1;
  } else if (auto number = text::parse_whole_number(text)) {
    value = *number;
  }
  return std::max(value, 1LL);
}

}  // namespace

long long InvoiceIds::next_pdf_number() const {
  try {
    db::Transaction tx(db_);  // a savepoint inside the caller's transaction
    // Touching the row first takes the write lock (SQLite) or the row lock (PostgreSQL) that the
    // caller keeps until it commits, so the value read below cannot be read by anyone else
    // before this allocation is committed or rolled back.
    tx->execute(
        "INSERT INTO app_settings (key, value) VALUES (?, '1') ON CONFLICT (key) DO NOTHING",
        {kCounterKey});
    tx->execute("UPDATE app_settings SET value = value WHERE key = ?", {kCounterKey});
    const auto row = tx->query_one("SELECT value FROM app_settings WHERE key = ?", {kCounterKey});
    const long long issued = issued_from(row ? row->opt_text("value") : std::nullopt);
    tx->execute("UPDATE app_settings SET value = ? WHERE key = ?",
                {std::to_string(issued + 1), kCounterKey});
    tx.commit();
    return issued;
  } catch (const db::Error& e) {
    if (e.kind() == db::Error::Kind::busy) throw PdfNumberBusy();
    throw;
  }
}

bool InvoiceIds::should_number(const std::string& direction) const {
  return !(direction == "emitted" &&
           AppSetting::get_text(db_, setting::no_pdf_id_for_income.key_text()) == "true");
}

void InvoiceIds::check_counter_write(long long new_value, std::optional<long long> current) const {
  if (new_value < 1) throw CounterBelowIssued("The next invoice ID must be at least 1.");
  if (current && new_value >= *current) return;
  auto lease = db_.lease();
  long long live = 0;
  long long deleted = 0;
  if (lease->has_table("movements")) {
    live = lease->scalar("SELECT coalesce(max(pdf_number), 0) FROM movements").as_int();
  }
  if (lease->has_table("kefra_id_journal_item") && lease->has_table("kefra_id_journal")) {
    // A deleted invoice's number stays spent, also after its file was purged.
    deleted = lease
                  ->scalar(
                      "SELECT coalesce(max(i.old_pdf_number), 0) FROM kefra_id_journal_item i "
                      "JOIN kefra_id_journal j ON j.id = i.journal_id "
                      "WHERE j.op_type = 'delete' AND i.file_status <> 'restored'")
                  .as_int();
  }
  const long long highest = std::max(live, deleted);
  if (highest > 0 && new_value <= highest) {
    const std::string why = deleted > live ? "belonged to a deleted invoice" : "is already issued";
    throw CounterBelowIssued("The next invoice ID cannot be lowered to " +
                             std::to_string(new_value) + ": ID " + std::to_string(highest) + " " +
                             why + ", so it would be issued twice. The lowest allowed value is " +
                             std::to_string(highest + 1) + ".");
  }
}

}  // namespace norvane::kefra
