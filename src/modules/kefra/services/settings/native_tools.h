#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvane::kefra {

// Where a native tool was found: "env", "bundled", "system" or "none".
struct ToolLocation {
  // Tesseract: the executable ("tesseract", the bare name, when not found).
  // Poppler: the folder holding pdftoppm and pdfinfo (empty when not found).
  std::string path;
  std::string source = "none";
  // True only when `path` leads to an absolute executable file that can be run.
  bool available = false;
};

struct NativeTools {
  ToolLocation tesseract;
  ToolLocation poppler;

  std::filesystem::path tesseract_cmd() const { return tesseract.path; }
  std::filesystem::path pdftoppm() const;
  std::filesystem::path pdfinfo() const;
};

// Everything discovery looks at, so tests can lay out a machine of their own.
struct ToolSearchEnvironment {
  // A value the application configuration already holds wins over everything else.
  std::optional<std::string> configured_tesseract_cmd;
  std::optional<std::string> configured_poppler_path;
  std::optional<std::string> tesseract_cmd_env;  // TESSERACT_CMD
  std::optional<std::string> tesseract_env;      // TESSERACT
  std::optional<std::string> poppler_path_env;   // POPPLER_PATH
  // A packaged installation looks in tools/ beside its executable first.
  bool packaged = false;
  std::filesystem::path executable_dir;
  std::string search_path;  // PATH
  std::filesystem::path working_dir;
  std::vector<std::filesystem::path> tesseract_candidates;
  std::vector<std::filesystem::path> poppler_candidate_dirs;

  // This process: its environment, working directory and executable, with the usual install
  // locations as candidates.
  static ToolSearchEnvironment from_process(bool packaged);
};

// The search-path lookup that never runs a tool from the working directory: a hit counts
// only when its folder is absolute and is not the working directory (after resolving links),
// and the file is an executable.
std::optional<std::filesystem::path> find_on_search_path(const std::string& program,
                                                         const std::string& search_path,
                                                         const std::filesystem::path& working_dir);

ToolLocation locate_tesseract(const ToolSearchEnvironment& env);
ToolLocation locate_poppler(const ToolSearchEnvironment& env);
NativeTools discover_native_tools(const ToolSearchEnvironment& env);

// True when the executable answers `--version` successfully within a few seconds.
bool tesseract_answers_version_query(const std::filesystem::path& tesseract_cmd);

}  // namespace norvane::kefra
