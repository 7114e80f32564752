/*
 * Turns one day's receipts into the finished lines of the watch view. A single pass over the
 * receipts adds up the figures and collects those that carry a prompt; the totals are laid out
 * first, then a table with one row per collected prompt. Nothing is kept between calls, so each
 * refresh works from the receipts it is given.
 */
#include "cli/watch_screen.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/receipt_text.h"
#include "cli/usage_sums.h"
#include "core/receipts/usage_totals.h"
#include "core/records/project_name.h"
#include "core/support/money_format.h"
#include "core/support/text.h"

namespace tq::cli {

namespace {

// A cell's text on one line, cut with an ellipsis.
std::string fit(std::string_view text, size_t width) { return promptLine(text, width); }
// A whole line of cells, cut at the edge.
std::string edge(const std::string& line, size_t width) { return std::string(text::prefixCharacters(line, width)); }

// The singular carries a trailing space so that both forms take eight characters and the token
// column stays aligned.
std::string sumsText(const std::string& name, const Figures& sums, size_t nameWidth) {
  const UsageTotals& t = sums.totals;
  return padRight(name, nameWidth) + padLeft(format::count(sums.prompts), 6) +
         (sums.prompts == 1 ? " prompt " : " prompts") + padLeft(format::count(t.tokens.total()), 14) + " tokens" +
         padLeft(costText(t), 12);
}

}  // namespace

std::vector<WatchLine> watchLines(const std::vector<Receipt>& day, LocalDate date, const Calendar& calendar,
                                  size_t width, std::optional<size_t> height, const std::string& note) {
  width = std::max<size_t>(width, 20);
  std::vector<WatchLine> lines;
  Figures all;
  std::array<Figures, 2> perProvider;
  std::vector<const Receipt*> prompts;
  for (const Receipt& r : day) {
    // Each receipt goes into both sums, so the "All" line matches the provider lines added
    // together. A receipt without a prompt still adds its usage.
    for (Figures* s : {&all, &perProvider[providerIndex(r.provider)]}) {
      s->totals.add(r);
      if (r.prompt) ++s->prompts;
    }
    // Points into `day`, which must stay unchanged until the rows are built, and keeps its order.
    if (r.prompt) prompts.push_back(&r);
  }

  std::string title = "Tallyquill \xC2\xB7 " + date.toString();
  if (!note.empty()) title += "  " + note;
  lines.push_back({edge(title, width), true});
  lines.push_back({edge(sumsText("All", all, 13), width), false});
  for (size_t i = 0; i < kAllProviders.size(); ++i) {
    lines.push_back({edge(sumsText(std::string(tq::title(kAllProviders[i])), perProvider[i], 13), width), false});
  }
  lines.push_back({"", false});

  // Columns, dropped from the least needed as the terminal narrows.
  const bool withAssistant = width >= 56;
  const bool withProject = width >= 80;
  // The widths of all columns but the prompt, gaps included. At width 80 this is 64, leaving 16
  // for the prompt; at 79 the project goes, leaving 31.
  const size_t fixed = 8 + 2 + (withAssistant ? 13 : 0) + (withProject ? 16 : 0) + 2 + 11 + 2 + 10;
  const size_t promptWidth = width > fixed ? width - fixed : 1;
  auto row = [&](const std::string& time, const std::string& assistant, const std::string& project,
                 std::string_view prompt, const std::string& tokens, const std::string& dollars) {
    std::string text = padLeft(time, 8) + "  ";
    if (withAssistant) text += padRight(fit(assistant, 11), 11) + "  ";
    if (withProject) text += padRight(fit(project, 14), 14) + "  ";
    text += padRight(fit(prompt, promptWidth), promptWidth) + "  " + padLeft(tokens, 11) + "  " + padLeft(dollars, 10);
    return edge(text, width);
  };
  lines.push_back({row("Time", "Assistant", "Project", "Prompt", "Tokens", "Dollars"), true});
  if (prompts.empty()) lines.push_back({"No prompts yet today.", false});

  size_t shown = prompts.size();
  // Rows get what the lines above leave: height 24 with 6 lines laid gives 18. The comparison
  // keeps the unsigned subtraction from wrapping when the height is already used up.
  if (height) shown = std::min(shown, *height > lines.size() ? *height - lines.size() : 0);
  std::vector<std::string_view> folders;
  for (size_t i = 0; i < shown; ++i) folders.push_back(prompts[i]->workplace.folder());
  // Names are read back by position, so `folders` must follow the order of `prompts`.
  const std::vector<std::string> projects = projectNames(folders);
  for (size_t i = 0; i < shown; ++i) {
    const Receipt& r = *prompts[i];
    const UsageTotals t = totals(r);
    lines.push_back({row(shortTime(r.date, calendar), std::string(tq::title(r.provider)), projects[i], *r.prompt,
                         format::count(t.tokens.total()), costText(t)),
                     false});
  }
  return lines;
}

}  // namespace tq::cli
