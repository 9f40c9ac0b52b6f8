#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace norvane::runtime {

// "0.0.0.0" when the database asks for the LAN binding (bind_lan is "true" in any case),
// else "127.0.0.1". Reads the file directly, through the encryption-aware opener; any failure
// gives "127.0.0.1".
std::string resolve_host(const std::filesystem::path& data_directory);

// The start-up banner, line by line.
std::vector<std::string> banner_lines(const std::string& app_name, const std::string& version,
                                      const std::string& host, int port,
                                      const std::filesystem::path& data_directory,
                                      const std::vector<std::string>& module_ids,
                                      const std::string& login_path = "");

// True when the failure, or any failure in its chain of causes, is a missing system library.
bool is_dll_load_error(const std::exception& failure);

// The process entry: serves by default; other commands are subcommands of the binary.
int launcher_main(int argc, char** argv);

}  // namespace norvane::runtime
