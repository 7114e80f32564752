#include "core/records/project_name.h"
#include "core/records/workplace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

TEST(ProjectNames, LastComponentUnlessAnotherFolderEndsTheSameWay) {
  struct Case {
    std::vector<std::string_view> folders;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"/home/dana/work/app", "/home/dana/notes"}, {"app", "notes"}},
      {{"/home/dana/work/app", "/home/dana/old/app", "/home/dana/notes"}, {"work/app", "old/app", "notes"}},
      {{"/srv/a/x/app", "/srv/b/x/app"}, {"a/x/app", "b/x/app"}},
      {{"/app", "/w/app"}, {"/app", "w/app"}},  // nothing shorter sets "/app" apart
      {{"/w/app/", "/w/app", "/v/app"}, {"w/app", "w/app", "v/app"}},  // one folder, written two ways
      {{"/"}, {"/"}},
      {{"relative/app"}, {"app"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(projectNames(c.folders), c.names) << (c.folders.empty() ? "" : c.folders[0]);
  }
}

// Folder and branch share one text; either half may be missing.
TEST(Workplace, KeepsEachHalfApart) {
  struct Case {
    std::string_view folder, branch, wantFolder, wantBranch;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/w/app", "main", "/w/app", "main"},
      {"/w/app", "", "/w/app", ""},
      {"", "main", "", "main"},
      {"", "", "", ""},
      {"/w\0x"sv, "a\0b"sv, "/w", "a\0b"sv},  // no path holds a NUL; a branch keeps what it has
  };
  for (const Case& c : cases) {
    const Workplace place(c.folder, c.branch);
    EXPECT_EQ(place.folder(), c.wantFolder) << place;
    EXPECT_EQ(place.branch(), c.wantBranch) << place;
    EXPECT_EQ(place.empty(), c.wantFolder.empty() && c.wantBranch.empty()) << place;
    EXPECT_EQ(place, Workplace(c.wantFolder, c.wantBranch));
  }
  EXPECT_NE(Workplace("/w", "main"), Workplace("/w", ""));
}

}  // namespace
}  // namespace tq
