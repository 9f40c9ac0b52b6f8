/*
 * Finds the Tesseract executable and the Poppler folder by trying sources in order: a user-named
 * value, the bundled tools of a packaged build, the search path, then fixed locations.
 * ToolSearchEnvironment holds the inputs, and from_process fills in those that come from the
 * running process. The first user-named value ends the search even when it cannot be used, so a
 * wrong setting shows up as unavailable instead of being hidden by another installation. Locating
 * a tool only inspects files; tesseract_answers_version_query is the step that runs one.
 */
#include "modules/kefra/services/settings/native_tools.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/text/unicode.h"
#include "platform/subprocess.h"

namespace norvane::kefra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTesseract = "tesseract";
constexpr const char* kPdftoppm = "pdftoppm";
constexpr const char* kPdfinfo = "pdfinfo";

// Blank or whitespace-only values count as unset, so the search moves on to the next source.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed(text::trim(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// canonical follows symlinks but fails for a path that does not exist; the fallback then only
// tidies the text of the path.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  // An empty path means the folder is unknown, for example when the working directory could not be
  // read, and it matches nothing.
  if (a.empty() || b.empty()) return false;
  return resolved(a) == resolved(b);
}

// A tool named by the user (environment or configuration): an absolute path is taken as it
// stands; a bare name goes through the safe search-path lookup. A relative path with folders
// would be resolved against the working directory, so it is never run.
ToolLocation user_named_executable(const std::string& value, const ToolSearchEnvironment& env) {
  // Starts as unavailable with the user's own text as the path. A value such as "bin/tesseract"
  // matches neither branch below and is returned that way.
  ToolLocation location{value, "env", false};
  const fs::path path(value);
  if (path.is_absolute()) {
    location.available = platform::is_executable_file(path);
  } else if (!path.has_parent_path()) {
    if (auto hit = find_on_search_path(value, env.search_path, env.working_dir)) {
      location.path = hit->string();
      location.available = true;
    }
  }
  return location;
}

bool folder_has_pdftoppm(const fs::path& folder) {
  // A relative folder is refused before any file check, because its meaning would depend on the
  // working directory.
  return folder.is_absolute() && platform::is_executable_file(folder / kPdftoppm);
}

}  // namespace

fs::path NativeTools::pdftoppm() const {
  // Without this guard, joining an empty folder with the name would give the bare "pdftoppm",
  // which looks like a usable command.
  return poppler.path.empty() ? fs::path() : fs::path(poppler.path) / kPdftoppm;
}

fs::path NativeTools::pdfinfo() const {
  return poppler.path.empty() ? fs::path() : fs::path(poppler.path) / kPdfinfo;
}

ToolSearchEnvironment ToolSearchEnvironment::from_process(bool packaged) {
  ToolSearchEnvironment env;
  env.tesseract_cmd_env = env_value("TESSERACT_CMD");
  env.tesseract_env = env_value("TESSERACT");
  env.poppler_path_env = env_value("POPPLER_PATH");
  env.packaged = packaged;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, executable_dir stays empty, which switches off the bundled lookup.
  if (!ec) env.executable_dir = self.parent_path();
  env.search_path = env_value("PATH").value_or("");
  env.working_dir = fs::current_path(ec);
  env.tesseract_candidates = {"/usr/local/bin/tesseract", "/opt/homebrew/bin/tesseract",
                              "/usr/bin/tesseract", "/snap/bin/tesseract"};
  env.poppler_candidate_dirs = {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin"};
  return env;
}

std::optional<fs::path> find_on_search_path(const std::string& program,
                                            const std::string& search_path,
                                            const fs::path& working_dir) {
  if (program.empty() || fs::path(program).has_parent_path()) return std::nullopt;
  size_t start = 0;
  while (start <= search_path.size()) {
    // When no colon is left, find returns npos and min turns it into the end of the string. For
    // "/usr/bin:/bin" the entries are 0 to 8 and 9 to 13; start then becomes 14 and the loop ends.
    const size_t end = std::min(search_path.find(':', start), search_path.size());
    const fs::path folder(search_path.substr(start, end - start));
    start = end + 1;
    // An empty entry or "." means the working directory to a shell; relative entries depend
    // on it too. Neither is ever searched.
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / program;
    if (!platform::is_executable_file(candidate)) continue;
    // An absolute entry can still be the working directory itself, so it is compared after
    // resolving symlinks.
    if (same_folder(folder, working_dir)) continue;
    // Also skips a link in another folder whose target lies in the working directory. The path
    // returned is the unresolved candidate.
    if (same_folder(resolved(candidate).parent_path(), working_dir)) continue;
    return candidate;
  }
  return std::nullopt;
}

ToolLocation locate_tesseract(const ToolSearchEnvironment& env) {
  // Order of precedence: the configured command, then TESSERACT_CMD, then TESSERACT.
  for (const auto* value :
       {&env.configured_tesseract_cmd, &env.tesseract_cmd_env, &env.tesseract_env}) {
    if (auto named = non_empty(*value)) return user_named_executable(*named, env);
  }
  if (env.packaged && !env.executable_dir.empty()) {
    const fs::path tools = env.executable_dir / "tools";
    std::error_code ec;
    if (fs::is_directory(tools, ec)) {
      for (const char* name : {"tesseract.exe", kTesseract}) {
        const fs::path candidate = tools / "tesseract" / name;
        if (platform::is_executable_file(candidate)) return {candidate.string(), "bundled", true};
      }
    }
  }
  if (auto hit = find_on_search_path(kTesseract, env.search_path, env.working_dir)) {
    return {hit->string(), "system", true};
  }
  for (const auto& candidate : env.tesseract_candidates) {
    if (platform::is_executable_file(candidate)) return {candidate.string(), "system", true};
  }
  // Keeps the bare name as the path, so callers must check available before using it.
  return {kTesseract, "none", false};
}

ToolLocation locate_poppler(const ToolSearchEnvironment& env) {
  for (const auto* value : {&env.configured_poppler_path, &env.poppler_path_env}) {
    // Here the path is the folder holding the programs, not an executable, and it counts as
    // available only if pdftoppm is in it.
    if (auto named = non_empty(*value)) return {*named, "env", folder_has_pdftoppm(*named)};
  }
  if (env.packaged && !env.executable_dir.empty()) {
    const fs::path bin = env.executable_dir / "tools" / "poppler" / "bin";
    for (const char* name : {"pdftoppm.exe", kPdftoppm}) {
      if (platform::is_executable_file(bin / name)) return {bin.string(), "bundled", true};
    }
  }
  if (auto hit = find_on_search_path(kPdftoppm, env.search_path, env.working_dir)) {
    return {hit->parent_path().string(), "system", true};
  }
  // A candidate folder counts only when it really holds pdftoppm: /usr/local/bin exists on
  // nearly every machine, with or without Poppler.
  for (const auto& folder : env.poppler_candidate_dirs) {
    if (folder_has_pdftoppm(folder)) return {folder.string(), "system", true};
  }
  // The empty path makes pdftoppm() and pdfinfo() return empty paths too.
  return {"", "none", false};
}

NativeTools discover_native_tools(const ToolSearchEnvironment& env) {
  return {locate_tesseract(env), locate_poppler(env)};
}

bool tesseract_answers_version_query(const fs::path& tesseract_cmd) {
  platform::SubprocessRequest request;
  // Arguments are passed as a list. The result rests on the run succeeding, not on the text
  // printed, and the timeout and output limits keep a hanging or noisy program from holding up the
  // caller.
  request.argv = {tesseract_cmd.string(), "--version"};
  request.env_overrides = {{"OMP_THREAD_LIMIT", "1"}};
  request.timeout = std::chrono::seconds(15);
  request.stdout_limit = 64 * 1024;
  request.stderr_limit = 64 * 1024;
  return platform::run_subprocess(request).succeeded();
}

}  // namespace norvane::kefra
