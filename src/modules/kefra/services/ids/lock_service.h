#pragma once

#include <string_view>
#include <vector>

#include "modules/kefra/services/ids/id_operation.h"

namespace norvane::kefra {

enum class LockAction { lock, unlock };

// "lock" or "unlock"; anything else is nothing.
std::optional<LockAction> parse_lock_action(std::string_view text);

struct LockResult {
  long long changed = 0;  // rows whose lock state changed
  bool mirror_ok = true;  // false: the journal mirror could not be written (logged)
};

// Locking freezes an invoice's data, ID and PDF for the accountant; unlocking thaws it. Each
// call that changes something is one journaled "lock" or "unlock" operation (no backup: the
// change is a timestamp and undo puts it back).
class LockService {
 public:
  explicit LockService(IdOperationRunner& runner) : runner_(runner) {}

  // Sets the lock state of the given movements. Duplicate ids count once; ids without a row
  // and rows already in the wanted state are left alone. Journals one item per changed row.
  LockResult set_locked(const std::vector<long long>& ids, LockAction action);
  long long lock(const std::vector<long long>& ids) {
    return set_locked(ids, LockAction::lock).changed;
  }
  long long unlock(const std::vector<long long>& ids) {
    return set_locked(ids, LockAction::unlock).changed;
  }

 private:
  IdOperationRunner& runner_;
};

}  // namespace norvane::kefra
