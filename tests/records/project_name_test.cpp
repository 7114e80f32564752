#include "core/records/project_name.h"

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

}  // namespace
}  // namespace tq
