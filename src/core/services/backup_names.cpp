#include "core/services/backup_names.h"

#include <cstdio>
#include <ctime>

namespace norvane::backup_names {

namespace {

constexpr std::string_view kPrefix = "norvane-";
constexpr std::string_view kSuffix = ".db";
constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_stamp(std::string_view text) {
  if (text.size() != kStampLength || text[8] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && !is_digit(text[i])) return false;
  }
  return true;
}

// The part between "norvane-" and ".db", or an empty view when the name has neither.
bool middle_of(std::string_view name, std::string_view& middle) {
  if (!is_listed(name) || name.size() < kPrefix.size() + kSuffix.size()) return false;
  middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return true;
}

std::string format_stamp(const std::tm& tm) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::time_t seconds_of(TimePoint t) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

}  // namespace

bool is_listed(std::string_view name) {
  return name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  char previous = 0;
  for (char c : label) {
    const bool word = is_digit(c) || (c >= 'a' && c <= 'z');
    if (!word && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  return true;
}

bool is_valid(std::string_view name) {
  std::string_view middle;
  if (!middle_of(name, middle) || middle.size() < kStampLength) return false;
  if (!is_stamp(middle.substr(middle.size() - kStampLength))) return false;
  if (middle.size() == kStampLength) return true;
  // "<label>-" before the stamp.
  const auto labelled = middle.substr(0, middle.size() - kStampLength);
  return labelled.back() == '-' && is_valid_label(labelled.substr(0, labelled.size() - 1));
}

bool is_routine(std::string_view name) {
  std::string_view middle;
  return middle_of(name, middle) && is_stamp(middle);
}

std::string local_stamp(TimePoint t) {
  const std::time_t seconds = seconds_of(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return format_stamp(tm);
}

std::string utc_stamp(TimePoint t) {
  const std::time_t seconds = seconds_of(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return format_stamp(tm);
}

std::string snapshot_name(std::string_view label, TimePoint t) {
  std::string name(kPrefix);
  if (!label.empty()) {
    name += label;
    name += '-';
  }
  return name + local_stamp(t) + std::string(kSuffix);
}

std::string archive_name(std::string_view snapshot_name) {
  std::string name(snapshot_name);
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name + ".files.zip";
}

}  // namespace norvane::backup_names
