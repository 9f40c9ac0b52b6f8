#include "modules/kefra/services/fiscal/classification.h"

#include "core/base/error.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/fiscal/fiscal_vocabulary.h"
#include "modules/kefra/services/lock/invoice_lock.h"

namespace norvane::kefra {

namespace {

Movement unlocked_movement(db::Connection& conn, long long id) {
  auto m = find_movement(conn, id);
  if (!m) throw NotFound("Movement #" + std::to_string(id) + " not found");
  ensure_unlocked(*m);
  return std::move(*m);
}

// The value of a vocabulary key in a request, as text; anything else is shown as JSON.
std::string key_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

nlohmann::ordered_json FiscalClassification::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["fiscal_category"] = fiscal_category;
  out["vat_regime"] = vat_regime ? nlohmann::ordered_json(*vat_regime) : nullptr;
  out["vat_regime_locked"] = vat_regime_locked;
  out["income_operation_type"] =
      income_operation_type ? nlohmann::ordered_json(*income_operation_type) : nullptr;
  out["income_operation_type_locked"] = income_operation_type_locked;
  return out;
}

std::optional<long long> Classification::set_category(long long movement_id,
                                                      const nlohmann::json& category_id) {
  db::Transaction tx(db_);
  Movement m = unlocked_movement(tx.conn(), movement_id);
  if (category_id.is_null()) {
    m.category_id.reset();
  } else {
    if (!category_id.is_number_integer()) throw NotFound("Category not found");
    const long long wanted = category_id.get<long long>();
    if (!tx->query_one("SELECT \"id\" FROM \"category\" WHERE \"id\" = ?", {wanted})) {
      throw NotFound("Category not found");
    }
    m.category_id = wanted;
  }
  update_movement_columns(tx.conn(), m, {"category_id"}, clock_);
  tx.commit();
  return m.category_id;
}

FiscalClassification Classification::set_fiscal(long long movement_id, const nlohmann::json& body) {
  db::Transaction tx(db_);
  Movement m = unlocked_movement(tx.conn(), movement_id);
  const std::string& direction = m.direction;
  std::vector<std::string> columns;
  if (body.contains("fiscal_category")) {
    const auto& value = body["fiscal_category"];
    if (!value.is_string() ||
        !contains_key(allowed_fiscal_categories(direction), value.get<std::string>())) {
      throw InvalidInput("invalid fiscal_category for " + direction + ": " + key_text(value));
    }
    m.fiscal_category = value.get<std::string>();
    columns.push_back("fiscal_category");
  }
  if (body.contains("vat_regime")) {
    const auto& value = body["vat_regime"];
    if (!value.is_string() ||
        !contains_key(allowed_vat_regimes(direction), value.get<std::string>())) {
      throw InvalidInput("invalid vat_regime for " + direction + ": " + key_text(value));
    }
    m.vat_regime = value.get<std::string>();
    m.vat_regime_locked = true;
    columns.insert(columns.end(), {"vat_regime", "vat_regime_locked"});
  }
  if (body.contains("income_operation_type")) {
    const auto& value = body["income_operation_type"];
    if (direction != kEmitted || !value.is_string() ||
        !contains_key(income_operation_types(), value.get<std::string>())) {
      throw InvalidInput("invalid income_operation_type for " + direction + ": " + key_text(value));
    }
    m.income_operation_type = value.get<std::string>();
    m.income_operation_type_locked = true;
    columns.insert(columns.end(), {"income_operation_type", "income_operation_type_locked"});
  }
  if (!columns.empty()) update_movement_columns(tx.conn(), m, columns, clock_);
  tx.commit();
  return {m.id,
          m.fiscal_category_or_default(),
          m.vat_regime,
          m.vat_regime_locked.value_or(false),
          m.income_operation_type,
          m.income_operation_type_locked.value_or(false)};
}

long long Classification::unassigned_count() const {
  auto lease = db_.lease();
  return lease
      ->scalar(
          "SELECT count(*) FROM \"movements\" WHERE \"has_pdf\" = ? AND "
          "(\"fiscal_category\" IS NULL OR \"fiscal_category\" = ?)",
          {true, std::string(kFiscalNotAssigned)})
      .as_int();
}

}  // namespace norvane::kefra
