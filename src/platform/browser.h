#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvane::platform {

// The program that opens a URL or file in the user's default application (xdg-open on
// Linux, open on macOS), found on PATH; nullopt when there is none.
std::optional<std::filesystem::path> find_opener();

// Opens the URL (or file path) with the opener, detached; false when no opener exists or it
// could not be started.
bool open_with_default_app(const std::string& target);

// Looks a program up on PATH the way a shell would, without running a shell.
std::optional<std::filesystem::path> which(const std::string& program);

}  // namespace norvane::platform
