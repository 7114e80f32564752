/*
 * Checks how a day's receipts become project names, the project line of a prompt and the totals
 * per project. Day builds the receipts and hands out pointers to them; dayProjectNames turns these
 * into a folder-to-name map, which projectLine and dayByProject then use for lookups. The map has
 * to come from the same day's receipts, since a folder it lacks is shown as unknown.
 */
#include "ui/presentation/project_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// A day's receipts, and pointers to them as the view selects them.
struct Day {
  // receipts() points into this vector, so its pointers hold only while the Day lives and until
  // the next add(), which may move the elements.
  std::vector<Receipt> owned;

  // A receipt in `folder`, a prompt unless `prompt` is false; a model row
  // of `usd` dollars when given, an unpriced one of 10 tokens when "-".
  Day& add(const char* folder, const char* branch, bool prompt, const char* usd = nullptr) {
    Receipt& r = owned.emplace_back();
    // The size is read after the new receipt is in, so ids start at 1 and differ within a day.
    r.id = "claude:s:" + std::to_string(owned.size());
    r.provider = Provider::claude;
    r.workplace = Workplace(folder, branch);
    if (prompt) r.prompt = "p";
    if (usd) {
      ModelUsage row;
      row.model = "claude-sonnet";
      row.tokens = Tokens{10, 0, 0, 0, 0};
      // A "-" row has 10 tokens but no amount, which is not the same as no row: the first shows
      // "No price estimate", the second "$0.00".
      if (std::string(usd) != "-") {
        // `usd` must be a valid decimal, as the parse result is dereferenced at once.
        row.equivalentUSD = *Decimal::parse(usd);
        row.rateVersion = "2026-12-01";
      }
      r.models.push_back(row);
    }
    return *this;
  }
  std::vector<const Receipt*> receipts() const {
    std::vector<const Receipt*> out;
    for (const Receipt& r : owned) out.push_back(&r);
    return out;
  }
};

TEST(ProjectTexts, NamesAmongTheDaysFolders) {
  Day day;
  day.add("/home/dana/work/app", "main", true)
      .add("/home/dana/work/app", "fix/tray", true)  // one folder, one name
      .add("/home/dana/old/app/", "", true)          // shares "app": told apart
      .add("/home/dana/work/site", "", false)
      .add("", "main", true);                         // no folder: no name
  // Two folders end in "app", so both take their parent's name as well, while "site" is unique and
  // stays short. The key keeps the trailing slash that the name drops.
  EXPECT_THAT(dayProjectNames(day.receipts()),
              ElementsAre(Pair("/home/dana/old/app/", "old/app"), Pair("/home/dana/work/app", "work/app"),
                          Pair("/home/dana/work/site", "site")));
  EXPECT_THAT(dayProjectNames({}), IsEmpty());
}

TEST(ProjectTexts, ProjectLine) {
  const ProjectNames names{{"/w/tallyquill", "tallyquill"}, {"/a/app", "a/app"}, {"/b/app", "b/app"}};
  struct Case {
    const char* folder;
    const char* branch;
    const char* expected;
  };
  const Case cases[] = {
      {"/w/tallyquill", "main", "Project tallyquill · main"},
      {"/w/tallyquill", "", "Project tallyquill"},
      {"/a/app", "fix/tray", "Project a/app · fix/tray"},
      {"", "", "Unknown project"},
      {"", "main", "Unknown project · main"},
      // A folder not among the day's is not given a name of its own.
      {"/elsewhere", "", "Unknown project"},
  };
  for (const Case& c : cases) EXPECT_EQ(projectLine(Workplace(c.folder, c.branch), names), c.expected) << c.folder;
}

// What one line of the group shows.
struct Line {
  std::string name, prompts, dollars;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this by argument lookup and prints readable lines when a comparison fails.
void PrintTo(const Line& l, std::ostream* out) { *out << l.name << " | " << l.prompts << " | " << l.dollars; }

TEST(ProjectTexts, DayByProjectSumsEachProjectMostDollarsFirst) {
  auto linesOf = [](const Day& day, const std::string& locale = "en_US") {
    std::vector<Line> lines;
    for (const ProjectTotal& t : dayByProject(day.receipts(), dayProjectNames(day.receipts()), locale)) {
      lines.push_back({t.name, t.prompts, t.dollars});
    }
    return lines;
  };
  struct Case {
    const char* name;
    Day day;
    std::vector<Line> lines;
  };
  // In the first case app sums to 0.5 + 1.25 + 0.0001 = 1.7501 and site to 0.25 + 0.5 = 0.75, with
  // "/w/site/" counted as "/w/site". An unpriced row beside a priced one turns the sum into "at
  // least". Projects with no estimate at all come after one at $0.00, and an amount under 0.0001
  // shows as "<$0.0001".
  const Case cases[] = {
      {"branches of one folder, and its spellings, are one project",
       Day()
           .add("/w/site", "main", true, "0.25")
           .add("/w/app", "main", true, "0.5")
           .add("/w/app", "fix/tray", true, "1.25")
           .add("/w/app", "fix/tray", true, "0.0001")
           .add("/w/site/", "", true, "0.5"),
       {{"app", "3 prompts", "$1.7501"}, {"site", "2 prompts", "$0.75"}}},
      {"equal amounts: more prompts first, then the name",
       Day()
           .add("/w/b", "", true, "1")
           .add("/w/c", "", true, "0.5")
           .add("/w/c", "", true, "0.5")
           .add("/w/a", "", true, "1"),
       {{"c", "2 prompts", "$1.00"}, {"a", "1 prompt", "$1.00"}, {"b", "1 prompt", "$1.00"}}},
      {"receipts without a folder are one unknown project, sorted like any other",
       Day().add("", "main", true, "3").add("", "", true, "-").add("/w/app", "", true, "0.1"),
       {{"Unknown project", "2 prompts", "at least $3.00"}, {"app", "1 prompt", "$0.10"}}},
      {"usage without a public rate, and prompts without usage",
       Day().add("/w/a", "", true, "-").add("/w/b", "", true).add("/w/c", "", true, "0.00001").add("/w/d", "", true, "-"),
       {{"c", "1 prompt", "<$0.0001"}, {"b", "1 prompt", "$0.00"}, {"a", "1 prompt", "No price estimate"},
        {"d", "1 prompt", "No price estimate"}}},
      {"no receipts", Day(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.day), c.lines) << c.name;

  // add() returns a reference to the temporary Day, so this has to be a copy; a reference would
  // dangle after this statement.
  const Day german = Day().add("/w/app", "", true, "1234.5");
  EXPECT_EQ(linesOf(german, "de_DE"), (std::vector<Line>{{"app", "1 prompt", "1.234,50\u00A0$"}}));
  // The label joins name, prompts and dollars with commas, in the locale passed to this call.
  EXPECT_EQ(dayByProject(german.receipts(), dayProjectNames(german.receipts()), "en_US").front().accessibilityLabel,
            "app, 1 prompt, $1,234.50");
}

}  // namespace
}  // namespace tq::ui
