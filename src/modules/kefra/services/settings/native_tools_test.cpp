#include "modules/kefra/services/settings/native_tools.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {
namespace fs = std::filesystem;

fs::path make_program(const fs::path& path, const std::string& body = "exit 0") {
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class NativeToolsTest : public ::testing::Test {
 protected:
  NativeToolsTest() {
    fs::create_directories(cwd_);
    fs::create_directories(elsewhere_);
    env_.working_dir = cwd_;
  }
  testing::TempDir dir_;
  fs::path cwd_ = dir_ / "cwd";
  fs::path elsewhere_ = dir_ / "bin";
  ToolSearchEnvironment env_;
};

TEST_F(NativeToolsTest, ToolsInTheWorkingDirectoryAreNeverFound) {
  make_program(cwd_ / "tesseract");
  make_program(cwd_ / "pdftoppm");
  fs::create_directory_symlink(cwd_, dir_ / "link-to-cwd");
  env_.search_path = ":.:cwd:" + cwd_.string() + ":" + (dir_ / "link-to-cwd").string();

  const auto tools = discover_native_tools(env_);
  EXPECT_EQ(tools.tesseract.path, "tesseract");
  EXPECT_EQ(tools.tesseract.source, "none");
  EXPECT_FALSE(tools.tesseract.available);
  EXPECT_EQ(tools.poppler.path, "");
  EXPECT_EQ(tools.poppler.source, "none");
  EXPECT_FALSE(tools.poppler.available);
}

TEST_F(NativeToolsTest, SearchPathHitOutsideTheWorkingDirectoryIsSystem) {
  make_program(cwd_ / "tesseract");
  const auto real = make_program(elsewhere_ / "tesseract");
  make_program(elsewhere_ / "pdftoppm");
  env_.search_path = ".:" + cwd_.string() + ":" + elsewhere_.string();

  const auto tools = discover_native_tools(env_);
  EXPECT_EQ(tools.tesseract.path, real.string());
  EXPECT_EQ(tools.tesseract.source, "system");
  EXPECT_TRUE(tools.tesseract.available);
  EXPECT_EQ(tools.poppler.path, elsewhere_.string());
  EXPECT_EQ(tools.pdftoppm(), elsewhere_ / "pdftoppm");
  EXPECT_EQ(tools.pdfinfo(), elsewhere_ / "pdfinfo");
}

TEST_F(NativeToolsTest, UserNamedTesseractIsReportedAsEnvAndCheckedForReal) {
  const auto real = make_program(elsewhere_ / "tesseract");
  make_program(cwd_ / "tesseract");
  env_.search_path = elsewhere_.string();
  struct Case {
    std::optional<std::string> configured, cmd, plain;
    std::string path;
    bool available;
  };
  const std::vector<Case> cases = {
      {std::nullopt, real.string(), std::nullopt, real.string(), true},
      {std::nullopt, (dir_ / "missing").string(), std::nullopt, (dir_ / "missing").string(), false},
      {std::nullopt, "./tesseract", std::nullopt, "./tesseract", false},
      {std::nullopt, " tesseract ", std::nullopt, real.string(), true},
      {std::nullopt, std::nullopt, real.string(), real.string(), true},
      {std::nullopt, "", real.string(), real.string(), true},
      {"/configured/tesseract", real.string(), std::nullopt, "/configured/tesseract", false},
  };
  for (const auto& c : cases) {
    env_.configured_tesseract_cmd = c.configured;
    env_.tesseract_cmd_env = c.cmd;
    env_.tesseract_env = c.plain;
    const auto found = locate_tesseract(env_);
    EXPECT_EQ(found.source, "env") << c.path;
    EXPECT_EQ(found.path, c.path);
    EXPECT_EQ(found.available, c.available) << c.path;
  }
}

TEST_F(NativeToolsTest, CandidatesMustBeExecutableFiles) {
  testing::write_file(dir_ / "plain" / "tesseract", "not executable");
  fs::create_directories(dir_ / "dir" / "tesseract");
  const auto real = make_program(elsewhere_ / "tesseract");
  env_.tesseract_candidates = {dir_ / "plain" / "tesseract", dir_ / "dir" / "tesseract", real};
  // A folder with no pdftoppm in it is no Poppler installation.
  make_program(elsewhere_ / "pdftoppm");
  env_.poppler_candidate_dirs = {dir_ / "plain", elsewhere_};

  const auto tools = discover_native_tools(env_);
  EXPECT_EQ(tools.tesseract.path, real.string());
  EXPECT_EQ(tools.tesseract.source, "system");
  EXPECT_EQ(tools.poppler.path, elsewhere_.string());
  EXPECT_EQ(tools.poppler.source, "system");
}

TEST_F(NativeToolsTest, PackagedInstallationPrefersItsBundledTools) {
  const auto bundled = make_program(dir_ / "app" / "tools" / "tesseract" / "tesseract");
  make_program(dir_ / "app" / "tools" / "poppler" / "bin" / "pdftoppm");
  make_program(elsewhere_ / "tesseract");
  env_.search_path = elsewhere_.string();
  env_.executable_dir = dir_ / "app";

  env_.packaged = true;
  auto tools = discover_native_tools(env_);
  EXPECT_EQ(tools.tesseract.path, bundled.string());
  EXPECT_EQ(tools.tesseract.source, "bundled");
  EXPECT_EQ(tools.poppler.path, (dir_ / "app" / "tools" / "poppler" / "bin").string());
  EXPECT_EQ(tools.poppler.source, "bundled");

  env_.packaged = false;
  tools = discover_native_tools(env_);
  EXPECT_EQ(tools.tesseract.source, "system");
}

TEST_F(NativeToolsTest, PopplerPathFromTheEnvironment) {
  make_program(elsewhere_ / "pdftoppm");
  env_.poppler_path_env = elsewhere_.string();
  auto found = locate_poppler(env_);
  EXPECT_EQ(found.path, elsewhere_.string());
  EXPECT_EQ(found.source, "env");
  EXPECT_TRUE(found.available);

  env_.poppler_path_env = cwd_.string();
  found = locate_poppler(env_);
  EXPECT_EQ(found.source, "env");
  EXPECT_FALSE(found.available);
}

TEST(NativeToolsMachine, FindsTheInstalledToolsAndTesseractAnswers) {
  testing::ScopedEnv no_cmd("TESSERACT_CMD", std::nullopt);
  testing::ScopedEnv no_plain("TESSERACT", std::nullopt);
  testing::ScopedEnv no_poppler("POPPLER_PATH", std::nullopt);
  const auto tools = discover_native_tools(ToolSearchEnvironment::from_process(false));
  ASSERT_TRUE(tools.tesseract.available);
  EXPECT_EQ(tools.tesseract.source, "system");
  ASSERT_TRUE(tools.poppler.available);
  EXPECT_TRUE(tesseract_answers_version_query(tools.tesseract_cmd()));

  testing::TempDir dir;
  EXPECT_FALSE(tesseract_answers_version_query(make_program(dir / "broken", "exit 1")));
  EXPECT_FALSE(tesseract_answers_version_query("tesseract"));
}

}  // namespace
}  // namespace norvane::kefra
