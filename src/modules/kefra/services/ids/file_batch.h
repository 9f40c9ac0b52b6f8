#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"

namespace norvane::kefra {

// One file of a batch: moved from `source` to `target`, never over an existing file.
struct BatchMove {
  BatchMove(long long id, std::filesystem::path source, std::filesystem::path target,
            std::string source_error = {})
      : id(id),
        source(std::move(source)),
        target(std::move(target)),
        source_error(std::move(source_error)) {}

  long long id = 0;  // the journal item's id; names the file's temporary and recovery names
  std::filesystem::path source;
  std::filesystem::path target;
  // Why the source could not be located, when the caller could not find it (the move then
  // fails with this reason instead of "not found on disk").
  std::string source_error;
};

// A move that did not happen, or a file that could not be put back, with the reason.
struct BatchFailure {
  long long id = 0;
  std::string reason;
};

// Moves a batch of files all or nothing (renames after a renumber, rename-back, the PDF folder
// move). A shift such as 1_a -> 2_a, 2_a -> 3_a goes through because every file first goes to
// a temporary name in its own folder (phase A) and only then to its target (phase B); a
// target is only ever placed with the file system's no-overwrite rename. Any failure puts
// every file back, working out from the disk where each one is.
class FileBatch {
 public:
  explicit FileBatch(std::vector<BatchMove> moves);

  // Moves every file, or none. When not every file moved, the answer has one failure per move:
  // "batch aborted - <reason>" (the move's own reason, else the first culprit's), followed by
  // "; <message>" when its file could not be put back cleanly. Never throws for a file-system
  // failure. Call once.
  std::vector<BatchFailure> move(Fs& fs);

  // Puts every file of a moved batch back to its source (a later step failed, or the commit
  // did). A file whose source is taken again is kept under "<source>.RECOVER-<id>" (then
  // "-2", "-3" ...), never overwriting anything. Answers one message per file not put back
  // cleanly, naming where the file is now.
  std::vector<BatchFailure> roll_back(Fs& fs);

  const std::vector<BatchMove>& moves() const { return moves_; }

  // The temporary name of a move's source: hidden, in the source's own folder, carrying the
  // process id so that two processes never share one.
  static std::filesystem::path temp_name(const BatchMove& move);

 private:
  struct Entry {
    long long id;
    std::filesystem::path source, target, temp;
    bool placing = false;  // phase B reached this file
  };
  std::vector<BatchFailure> preflight() const;
  std::vector<BatchFailure> abort(const std::vector<BatchFailure>& culprits, Fs& fs);

  std::vector<BatchMove> moves_;
  std::vector<Entry> entries_;
  bool started_ = false;
};

}  // namespace norvane::kefra
