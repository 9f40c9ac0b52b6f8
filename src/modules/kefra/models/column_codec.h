#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/db/schema.h"
#include "core/db/value.h"
#include "core/decimal.h"
#include "core/time.h"

namespace norvane::kefra {

// How one C++ member type travels between a model struct, an SQL value and the JSON form.
// Every KEFRA model reads its rows through these, so a Numeric column is always an exact
// Decimal (SQLite's NUMERIC affinity hands "12.30" back as the float 12.3) and a date or
// timestamp is always parsed the same way.
//
//   read(value)   the member from a result column (null gives the empty member)
//   write(member) the value bound to a "?" placeholder
//   is_null       whether the member holds no value
//   is_empty      null, empty text, false or a numeric zero
//   json          the JSON form (null stays null)
//   fits(type)    whether the member can hold a column of that declared type
template <typename T>
struct ColumnCodec;

template <>
struct ColumnCodec<long long> {
  static long long read(const db::Value& v) { return v.as_int(); }
  static db::Value write(long long v) { return v; }
  static bool is_null(long long) { return false; }
  static bool is_empty(long long v) { return v == 0; }
  static nlohmann::ordered_json json(long long v) { return v; }
  static bool fits(schema::Type t) {
    return t == schema::Type::integer || t == schema::Type::big_integer;
  }
};

template <>
struct ColumnCodec<std::optional<long long>> {
  static std::optional<long long> read(const db::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_int();
  }
  static db::Value write(const std::optional<long long>& v) { return v; }
  static bool is_null(const std::optional<long long>& v) { return !v; }
  static bool is_empty(const std::optional<long long>& v) { return !v || *v == 0; }
  static nlohmann::ordered_json json(const std::optional<long long>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return ColumnCodec<long long>::fits(t); }
};

template <>
struct ColumnCodec<bool> {
  static bool read(const db::Value& v) { return v.as_bool(); }
  static db::Value write(bool v) { return v; }
  static bool is_null(bool) { return false; }
  static bool is_empty(bool v) { return !v; }
  static nlohmann::ordered_json json(bool v) { return v; }
  static bool fits(schema::Type t) { return t == schema::Type::boolean; }
};

template <>
struct ColumnCodec<std::optional<bool>> {
  static std::optional<bool> read(const db::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_bool();
  }
  static db::Value write(const std::optional<bool>& v) { return v; }
  static bool is_null(const std::optional<bool>& v) { return !v; }
  static bool is_empty(const std::optional<bool>& v) { return !v || !*v; }
  static nlohmann::ordered_json json(const std::optional<bool>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return t == schema::Type::boolean; }
};

template <>
struct ColumnCodec<std::string> {
  static std::string read(const db::Value& v) { return v.as_text(); }
  static db::Value write(const std::string& v) { return v; }
  static bool is_null(const std::string&) { return false; }
  static bool is_empty(const std::string& v) { return v.empty(); }
  static nlohmann::ordered_json json(const std::string& v) { return v; }
  static bool fits(schema::Type t) { return t == schema::Type::string || t == schema::Type::text; }
};

template <>
struct ColumnCodec<std::optional<std::string>> {
  static std::optional<std::string> read(const db::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_text();
  }
  static db::Value write(const std::optional<std::string>& v) { return v; }
  static bool is_null(const std::optional<std::string>& v) { return !v; }
  static bool is_empty(const std::optional<std::string>& v) { return !v || v->empty(); }
  static nlohmann::ordered_json json(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return ColumnCodec<std::string>::fits(t); }
};

template <>
struct ColumnCodec<std::optional<Decimal>> {
  static std::optional<Decimal> read(const db::Value& v) { return v.as_decimal(); }
  static db::Value write(const std::optional<Decimal>& v) { return v; }
  static bool is_null(const std::optional<Decimal>& v) { return !v; }
  static bool is_empty(const std::optional<Decimal>& v) { return !v || v->is_zero(); }
  static nlohmann::ordered_json json(const std::optional<Decimal>& v) {
    return v ? nlohmann::ordered_json(v->to_string()) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return t == schema::Type::numeric; }
};

template <>
struct ColumnCodec<std::optional<double>> {
  static std::optional<double> read(const db::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_double();
  }
  static db::Value write(const std::optional<double>& v) { return v; }
  static bool is_null(const std::optional<double>& v) { return !v; }
  static bool is_empty(const std::optional<double>& v) { return !v || *v == 0.0; }
  static nlohmann::ordered_json json(const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return t == schema::Type::real; }
};

template <>
struct ColumnCodec<std::optional<Date>> {
  // A date column holds "YYYY-MM-DD" text; anything unreadable reads as no date.
  static std::optional<Date> read(const db::Value& v) {
    if (!v.is_text()) return std::nullopt;
    return Date::parse_iso(v.as_text());
  }
  static db::Value write(const std::optional<Date>& v) { return v; }
  static bool is_null(const std::optional<Date>& v) { return !v; }
  static bool is_empty(const std::optional<Date>& v) { return !v; }
  static nlohmann::ordered_json json(const std::optional<Date>& v) {
    return v ? nlohmann::ordered_json(v->iso()) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return t == schema::Type::date; }
};

template <>
struct ColumnCodec<std::optional<TimePoint>> {
  // Stored UTC wall-clock text without an offset; an offset, when present, is honoured.
  static std::optional<TimePoint> read(const db::Value& v) {
    if (!v.is_text()) return std::nullopt;
    return parse_timestamp(v.as_text());
  }
  static db::Value write(const std::optional<TimePoint>& v) { return v; }
  static bool is_null(const std::optional<TimePoint>& v) { return !v; }
  static bool is_empty(const std::optional<TimePoint>& v) { return !v; }
  // ISO-8601 with the explicit "+00:00", so the browser never reads it as local time.
  static nlohmann::ordered_json json(const std::optional<TimePoint>& v) {
    return v ? nlohmann::ordered_json(iso_utc(*v)) : nlohmann::ordered_json();
  }
  static bool fits(schema::Type t) { return t == schema::Type::date_time; }
};

// Reads one column of a row into a member; a column missing from the result leaves it as is.
template <typename T>
void read_column(const db::Row& row, std::string_view column, T& member) {
  if (row.has(column)) member = ColumnCodec<T>::read(row.at(column));
}

}  // namespace norvane::kefra
