#pragma once

#include <string>
#include <vector>

#include "core/db/connection.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

struct MovementListQuery {
  std::string search;  // company, invoice number, reason or file name contains it
  int page = 1;        // from 1
  int per_page = 50;
};

inline constexpr int kMaxMovementsPerPage = 500;

struct MovementPage {
  std::vector<Movement> movements;
  long long total = 0;  // matching movements on every page
  int page = 1;
  int per_page = 50;
};

// One page of movements, newest first (by invoice date, then value date, then id). The page
// number and size are brought into range rather than refused.
MovementPage list_movements(db::Connection& conn, MovementListQuery query);

}  // namespace norvane::kefra
