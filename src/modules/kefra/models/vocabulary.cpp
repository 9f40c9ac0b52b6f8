#include "modules/kefra/models/vocabulary.h"

#include "modules/kefra/models/column_codec.h"

namespace norvane::kefra {

std::string iso_naive(TimePoint t) {
  std::string text = iso_utc(t);  // "...T10:15:00[.123456]+00:00"
  return text.substr(0, text.size() - 6);
}

Category Category::from_row(const db::Row& row) {
  Category c;
  read_column(row, "id", c.id);
  read_column(row, "name", c.name);
  read_column(row, "color", c.color);
  return c;
}

nlohmann::ordered_json Category::to_json() const {
  return {{"id", id}, {"name", name}, {"color", color}};
}

KefraProjectTag KefraProjectTag::from_row(const db::Row& row) {
  KefraProjectTag p;
  read_column(row, "id", p.id);
  read_column(row, "name", p.name);
  read_column(row, "color", p.color);
  return p;
}

nlohmann::ordered_json KefraProjectTag::to_json() const {
  return {{"id", id}, {"name", name}, {"color", color.value_or(kDefaultTagColor)}};
}

ExclusionRule ExclusionRule::from_row(const db::Row& row) {
  ExclusionRule r;
  read_column(row, "id", r.id);
  read_column(row, "field", r.field);
  read_column(row, "operator", r.op);
  read_column(row, "value", r.value);
  read_column(row, "enabled", r.enabled);
  read_column(row, "description", r.description);
  read_column(row, "created_at", r.created_at);
  return r;
}

nlohmann::ordered_json ExclusionRule::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["field"] = field;
  out["operator"] = op;
  out["value"] = value;
  out["enabled"] = enabled;
  out["description"] = ColumnCodec<std::optional<std::string>>::json(description);
  out["created_at"] =
      created_at ? nlohmann::ordered_json(iso_naive(*created_at)) : nlohmann::ordered_json();
  return out;
}

}  // namespace norvane::kefra
