#include "modules/kefra/services/ids/invoice_lock.h"

#include <algorithm>

namespace norvane::kefra {

std::string locked_error(const Movement& m) {
  const std::string label =
      m.pdf_number ? "Invoice #" + std::to_string(*m.pdf_number) : std::string("Invoice (no ID)");
  return label + " is locked - unlock it first.";
}

std::vector<std::string> blocked_fields(const Movement& m, const std::vector<std::string>& fields) {
  std::vector<std::string> blocked;
  if (!m.is_locked()) return blocked;
  for (const auto& name : fields) {
    const bool exempt = std::find(std::begin(kLockExemptFields), std::end(kLockExemptFields),
                                  name) != std::end(kLockExemptFields);
    if (!exempt) blocked.push_back(name);
  }
  return blocked;
}

void ensure_unlocked(const Movement& m) {
  if (m.is_locked()) throw InvoiceLocked(m);
}

}  // namespace norvane::kefra
