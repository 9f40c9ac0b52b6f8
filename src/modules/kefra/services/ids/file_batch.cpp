#include "modules/kefra/services/ids/file_batch.h"

#include <unistd.h>

#include <map>
#include <set>

#include "core/base/log.h"
#include "modules/kefra/services/ids/fs_retry.h"

namespace norvane::kefra {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRecoveryNames = 1000;

// Paths compared as the file system resolves them (this file system is case-sensitive).
fs::path normalised(const fs::path& p) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(p, ec);
  return (ec ? p : absolute).lexically_normal();
}

// Anything at the path, a dangling link included: a no-overwrite rename would refuse it.
bool occupied(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool already_exists(const std::error_code& ec) {
  return ec == std::errc::file_exists;
}

std::error_code move_noreplace(Fs& fs, const fs::path& from, const fs::path& to) {
  return retry_os([&] { return fs.rename_noreplace(from, to); });
}

}  // namespace

FileBatch::FileBatch(std::vector<BatchMove> moves) : moves_(std::move(moves)) {}

fs::path FileBatch::temp_name(const BatchMove& move) {
  return move.source.parent_path() / (".renaming-" + std::to_string(move.id) + "-" +
                                      std::to_string(static_cast<long long>(::getpid())) + ".tmp");
}

std::vector<BatchFailure> FileBatch::preflight() const {
  std::vector<BatchFailure> culprits;
  std::set<fs::path> sources;
  std::map<fs::path, int> claims;
  for (const auto& m : moves_) {
    sources.insert(normalised(m.source));
    ++claims[normalised(m.target)];
  }
  for (const auto& m : moves_) {
    std::error_code ec;
    if (!m.source_error.empty() || !fs::is_regular_file(m.source, ec)) {
      culprits.push_back({m.id, m.source_error.empty() ? "not found on disk" : m.source_error});
      continue;
    }
    const fs::path target = normalised(m.target);
    const std::string name = m.target.filename().string();
    if (claims[target] > 1) {
      culprits.push_back({m.id, "target " + name + " also claimed by another item"});
    } else if (occupied(m.target) && !sources.count(target)) {
      culprits.push_back({m.id, "target " + name + " exists"});
    }
  }
  return culprits;
}

std::vector<BatchFailure> FileBatch::move(Fs& fs) {
  if (started_) throw std::logic_error("a file batch moves once");
  started_ = true;
  if (const auto culprits = preflight(); !culprits.empty()) return abort(culprits, fs);

  // Phase A: every source to its temporary name, so that no target is still taken by a file
  // of this batch.
  // A file enters the rollback list only once it is at its temporary name: a temporary name
  // that was already taken holds somebody else's file, which the rollback must not touch.
  for (const auto& m : moves_) {
    const fs::path temp = temp_name(m);
    if (const auto ec = move_noreplace(fs, m.source, temp)) {
      return abort({{m.id, already_exists(ec) ? "temp name " + temp.filename().string() + " exists"
                                              : ec.message()}},
                   fs);
    }
    entries_.push_back({m.id, m.source, m.target, temp});
  }
  // Phase B: every temporary to its target.
  for (auto& e : entries_) {
    e.placing = true;
    if (const auto ec = move_noreplace(fs, e.temp, e.target)) {
      return abort({{e.id, already_exists(ec) ? "target " + e.target.filename().string() + " exists"
                                              : ec.message()}},
                   fs);
    }
  }
  return {};
}

std::vector<BatchFailure> FileBatch::abort(const std::vector<BatchFailure>& culprits, Fs& fs) {
  std::map<long long, std::string> put_back;
  for (const auto& f : roll_back(fs)) {
    auto& text = put_back[f.id];
    text += (text.empty() ? "" : "; ") + f.reason;
  }
  std::map<long long, std::string> own;
  for (const auto& c : culprits)
    own.emplace(c.id, c.reason);
  std::vector<BatchFailure> failures;
  for (const auto& m : moves_) {
    const auto it = own.find(m.id);
    std::string reason = "batch aborted - " + (it != own.end() ? it->second : culprits[0].reason);
    if (const auto p = put_back.find(m.id); p != put_back.end()) reason += "; " + p->second;
    failures.push_back({m.id, std::move(reason)});
  }
  return failures;
}

std::vector<BatchFailure> FileBatch::roll_back(Fs& fs) {
  const auto log = logger("kefra.journal");
  std::vector<BatchFailure> messages;
  // A placed file goes back to its temporary name first, so that a shift's targets, which are
  // other files' sources, are free again before anything returns to a source.
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (!e->placing || occupied(e->temp) || !occupied(e->target)) continue;
    if (const auto ec = move_noreplace(fs, e->target, e->temp)) {
      messages.push_back({e->id, "could not move " + e->target.string() + " back (" + ec.message() +
                                     "); file is at " + e->target.string()});
      log->error("{}", messages.back().reason);
    }
  }
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (!occupied(e->temp)) continue;
    const auto ec = move_noreplace(fs, e->temp, e->source);
    if (!ec) continue;
    if (!already_exists(ec)) {
      log->warn("could not move {} back to {}: {}", e->temp.string(), e->source.string(),
                ec.message());
    }
    // The source is taken (or refuses the file): keep the file under a visible name beside it.
    std::string message;
    for (int n = 1; n <= kMaxRecoveryNames && message.empty(); ++n) {
      fs::path recovery = e->source;
      recovery += ".RECOVER-" + std::to_string(e->id) + (n > 1 ? "-" + std::to_string(n) : "");
      const auto moved = move_noreplace(fs, e->temp, recovery);
      if (!moved) {
        message = "could not restore " + e->source.string() + "; file kept at " + recovery.string();
      } else if (!already_exists(moved) || n == kMaxRecoveryNames) {
        message = "could not restore " + e->source.string() + "; file left at " + e->temp.string() +
                  " (" + moved.message() + ")";
      }
    }
    messages.push_back({e->id, message});
    log->error("{}", message);
  }
  entries_.clear();
  return messages;
}

}  // namespace norvane::kefra
