#pragma once

#include <string>

#include "web/app_error.h"

namespace norvane {

// A snapshot, archive or restore step that failed; callers that wanted a backup first must not
// go on with their operation.
struct BackupError : web::AppError {
  explicit BackupError(std::string message) : AppError(500, std::move(message)) {}
};

// A backup name that is not valid or names no existing file.
struct BackupNotFound : web::AppError {
  explicit BackupNotFound(std::string name)
      : AppError(404, "backup not found"), filename(std::move(name)) {}
  std::string filename;
};

// A file offered for restore that is not a product database.
struct BackupValidationError : web::AppError {
  explicit BackupValidationError(std::string message) : AppError(400, std::move(message)) {}
};

}  // namespace norvane
