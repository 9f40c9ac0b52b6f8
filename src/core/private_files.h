#pragma once

#include <filesystem>
#include <string>

namespace norvane {

// The user's books are readable by the user alone: folders 0700, files 0600. A file system that
// has no permission bits (a FAT stick) refuses the change; that is logged and never stops the
// caller.
void make_directory_private(const std::filesystem::path& dir);  // created when missing
void make_file_private(const std::filesystem::path& file);      // when it exists

// Replaces `file` with `content`, readable by the user alone from its first byte: written to a
// temporary file created with mode 0600 in the same folder, flushed, then renamed over it.
// Throws std::runtime_error when it cannot.
void write_private_file(const std::filesystem::path& file, const std::string& content);

// Tightens what earlier builds left readable by others: the data folder, the database and its
// journal files, and the backups folder with every backup and archive in it.
void tighten_data_directory(const std::filesystem::path& data_dir);

}  // namespace norvane
