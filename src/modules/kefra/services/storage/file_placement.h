#pragma once

#include <filesystem>
#include <system_error>

#include "core/fs.h"

namespace norvane::kefra {

// "<stem> (n)<ext>" beside `path`: the n-th alternative name (n from 2). A name that already ends
// in " (2)" is not read as a counter; it simply gets another suffix ("a (2) (2).pdf").
std::filesystem::path numbered_alternative(const std::filesystem::path& path, int n);

struct Placement {
  std::filesystem::path path;  // where the file now is (empty on failure)
  std::error_code error;
};

// Moves `source` to `wanted`, or, when that name is taken, to the first free numbered
// alternative, creating the folder when needed. It never replaces an existing file, even when
// another writer picks the same name at the same moment: each name is claimed with an atomic
// no-replace rename, never tested first and renamed after. A source on another file system is
// first copied beside the target under a temporary name and flushed, then claimed the same way;
// the source is removed only once the copy holds its name, and when it cannot be removed the
// copy goes again and the move fails. On failure the source stays where it was and no copy or
// partial file is left.
Placement place_file(Fs& fs, const std::filesystem::path& source,
                     const std::filesystem::path& wanted);

}  // namespace norvane::kefra
