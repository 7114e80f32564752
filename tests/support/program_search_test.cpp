/*
 * Checks how a colon-separated path list becomes a list of folders, how two such lists are merged,
 * and how a bare program name is looked up in them. The lookup test builds a real folder tree,
 * because the outcome depends on file modes, file types and symbolic links.
 */
#include "core/support/program_search.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

TEST(ProgramSearch, ReadsAbsoluteFoldersOfAPathList) {
  struct Case {
    std::string list;
    std::vector<std::string> folders;
  };
  // In "/a/:/a//:/a:/" the first three entries become the same "/a" once trailing slashes go, so
  // it is kept once, while the root keeps its slash.
  const std::vector<Case> cases = {
      {"", {}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      // Empty and relative entries (the current folder) are left out.
      {":/a::.:bin:/b:", {"/a", "/b"}},
      {"/a/:/a//:/a:/", {"/a", "/"}},
      {"/with space/bin:/b", {"/with space/bin", "/b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(searchFolders(c.list), c.folders) << c.list;
  // "/b" and "/a" are already present, so only "/c" and "/d" are added, in their order.
  EXPECT_EQ(appendingFolders({"/a", "/b"}, {"/b", "/c", "/a", "/d"}),
            (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST(ProgramSearch, FindsTheFirstProgramInOrder) {
  testing_files::TempDir dir;
  const std::string root = dir.path().string();
  // A failed ASSERT leaves only this lambda; the test itself goes on.
  const auto write = [](const std::string& path, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  write(root + "/plain/tool", 0644);          // not executable
  fs::create_directories(root + "/folder/tool");  // not a file
  write(root + "/real/tool", 0755);
  fs::create_symlink(root + "/real/tool", root + "/linked-tool");
  fs::create_directories(root + "/link");
  fs::create_symlink(root + "/real/tool", root + "/link/tool");
  write(root + "/later/tool", 0755);

  // The first four entries give no match, so "/link/" wins over "/real" and "/later"; the result
  // has a single slash and names the link, not its target.
  const std::vector<std::string> folders = {root + "/missing", root + "/plain", root + "/folder", "",
                                            root + "/link/",   root + "/real",  root + "/later"};
  EXPECT_EQ(findProgram("tool", folders), root + "/link/tool");
  EXPECT_EQ(findProgram("tool", {root + "/later"}), root + "/later/tool");
  EXPECT_EQ(findProgram("other", folders), std::nullopt);
  // Only a bare name is looked up.
  EXPECT_EQ(findProgram("real/tool", {root}), std::nullopt);
  EXPECT_EQ(findProgram("", {root + "/real"}), std::nullopt);
}

}  // namespace
}  // namespace tq
