#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace norvane::web {

// A named failure kind that a route handler may throw: the web layer answers it as
// {"error": <message>, ...extra} with its status. Route code never builds error bodies by hand.
class AppError : public std::runtime_error {
 public:
  AppError(int status, std::string message, nlohmann::json extra = nlohmann::json::object())
      : std::runtime_error(std::move(message)), status_(status), extra_(std::move(extra)) {}

  int status() const { return status_; }
  const nlohmann::json& extra() const { return extra_; }

 private:
  int status_;
  nlohmann::json extra_;
};

struct BadRequest : AppError {
  explicit BadRequest(std::string message, nlohmann::json extra = nlohmann::json::object())
      : AppError(400, std::move(message), std::move(extra)) {}
};

struct NotFound : AppError {
  explicit NotFound(std::string message = "not found") : AppError(404, std::move(message)) {}
};

struct Conflict : AppError {
  explicit Conflict(std::string message, nlohmann::json extra = nlohmann::json::object())
      : AppError(409, std::move(message), std::move(extra)) {}
};

}  // namespace norvane::web
