// The terminal front end's commands. Every subcommand but plans and account
// imports the logs into the ledger first (no byte budget) and then prints what
// was asked.
#include <CLI/CLI.hpp>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "cli/commands.h"
#include "cli/report_options.h"
#include "core/receipts/receipt_store.h"
#include "core/support/default_locale.h"

namespace {

void addImportOptions(CLI::App* command, tq::cli::ImportOptions& options) { tq::cli::addStoreOption(command, options); }

// What CLI11 left unparsed, named as the user typed it: its own messages
// ("A subcommand is required") hide which word was wrong.
std::string unparsedMessage(const CLI::App& app, const CLI::ParseError& error) {
  // Passing true also collects what the subcommands left over, so a stray word after "daily" is
  // found too. Nothing is left when the fault lies elsewhere, such as a value a validator refused,
  // and then CLI11's own message is the useful one.
  const std::vector<std::string> left = app.remaining(true);
  if (left.empty()) return error.what();
  const std::string& word = left.front();
  // Only the name is shown: "--foo=3" gives "--foo", and without "=" the whole word stays. A lone
  // "-" counts as a word, not an option.
  if (word.size() > 1 && word[0] == '-') return "unknown option '" + word.substr(0, word.find('=')) + "'";
  // A word where a command was wanted: at the top, or after "account".
  const CLI::App* innermost = &app;
  while (!innermost->get_subcommands().empty()) innermost = innermost->get_subcommands().front();
  // With a filter, get_subcommands lists the declared commands; without one, as in the loop above,
  // just those parsed. So "tallyquill foo" is an unknown command, since the top level has commands
  // to choose from, while "tallyquill plans foo" is an unexpected argument, since plans has none.
  if (!innermost->get_subcommands([](const CLI::App*) { return true; }).empty()) {
    return "unknown command '" + word + "'";
  }
  return "unexpected argument '" + word + "'";
}

}  // namespace

namespace tq::cli {

// Declares every command, parses, then runs the one that was named and returns its exit status.
// The option structs are locals of this function because CLI11 keeps references to them: they have
// to live from declaration through the parse to the dispatch at the end.
int run(int argc, char** argv, const AccountCommand& account) {
  // A C program starts in the "C" locale; the empty name switches to the one the environment asks
  // for.
  std::setlocale(LC_ALL, "");
  useEnglishUnderPosixLocale();
  CLI::App app{"Tallyquill: what each prompt to Codex or Claude Code would have cost at API rates."};
  // Exactly one command is needed. None at all is a parse error, so it ends in the ParseError
  // handler below with status 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tallyquill ") + build::kVersion);
  app.footer(
      "Without a command, tallyquill starts the tray application.\n"
      "\n"
      "Environment:\n"
      "  CODEX_HOME         Codex's folder, whose sessions/ and archived_sessions/ are read (default ~/.codex)\n"
      "  CLAUDE_CONFIG_DIR  Claude Code's folder, whose projects/ are read (default ~/.claude)\n"
      "\n"
      "Ledger: $XDG_DATA_HOME/Tallyquill/receipts.json (default ~/.local/share/Tallyquill/receipts.json),\n"
      "with its journal and snapshot beside it; --store FILE uses another, in a folder that exists.\n"
      "\n"
      "Price tables of your own: *.json in $XDG_CONFIG_HOME/Tallyquill/prices/ (default\n"
      "~/.config/Tallyquill/prices/); they price models the shipped tables do not.\n"
      "\n"
      "Exit status: 0 success; 1 the import or the output failed (unreadable or corrupt ledger,\n"
      "missing price tables); 2 a bad argument (an unknown command or option, a malformed day,\n"
      "--since after --until, an unknown time zone, a --store folder that does not exist). A\n"
      "missing log folder is named on standard error and is no error.");

  tq::cli::ReceiptsOptions receipts;
  CLI::App* receiptsCommand = app.add_subcommand("receipts", "Import the logs and list receipts");
  receiptsCommand->add_flag("--json", receipts.json, "Print the import report as JSON");
  auto* dayOption = receiptsCommand->add_option("--day", receipts.day, "Only this day (YYYY-MM-DD)");
  // Giving --day and --all together fails the parse instead of letting one silently win.
  receiptsCommand->add_flag("--all", receipts.all, "Every receipt, not only today's")->excludes(dayOption);
  // Digits that fit: the unsigned conversion alone takes "-5", or a number
  // too large for it, as an almost unlimited budget.
  const CLI::Validator byteCount(
      [](std::string& text) -> std::string {
        uint64_t value;
        const char* end = text.data() + text.size();
        auto [stop, error] = std::from_chars(text.data(), end, value);
        // from_chars takes no sign or leading space for an unsigned value and stops at the first
        // character that is no digit. "12k" therefore ends before `end`, "-5" yields no number,
        // and 18446744073709551616, which is 2^64, is out of range; all three are refused.
        if (!text.empty() && error == std::errc() && stop == end) return {};
        return "expected a number of bytes, got \"" + text + "\"";
      },
      "BYTES");
  receiptsCommand->add_option("--budget", receipts.import.budget, "Read at most about this many bytes")
      ->check(byteCount);
  tq::cli::addProjectAndZoneOptions(receiptsCommand, receipts.project, receipts.timezone);
  addImportOptions(receiptsCommand, receipts.import);

  tq::cli::DayOptions day;
  CLI::App* dayCommand = app.add_subcommand("day", "One day's prompts, totals and models");
  dayCommand->add_option("date", day.day, "The day (YYYY-MM-DD); today when omitted");
  // The date argument above takes the place of --since and --until. --csv keeps its default of
  // true, so this command still offers both --json and --csv.
  tq::cli::addReportOptions(dayCommand, day.report, {.range = false, .breakdown = false});

  // These calls also register their commands with `app`, so they must run before the parse. Each
  // entry keeps the command together with the function that runs it, which lets the dispatch below
  // loop over them.
  const std::vector<tq::cli::Subcommand> reports = {
      tq::cli::addDailyCommand(app),    tq::cli::addWeeklyCommand(app),   tq::cli::addMonthlyCommand(app),
      tq::cli::addProjectsCommand(app), tq::cli::addSessionsCommand(app),
  };

  tq::cli::StatuslineOptions statusline;
  CLI::App* statuslineCommand = app.add_subcommand("statusline", "One line for Claude Code's status line, from its JSON on standard input");
  statuslineCommand->add_option("--format", statusline.format,
                                "Template with {prompt} {session} {today} {prompts} {model} {project} {claude} {codex} {bolt}");
  statuslineCommand->add_flag("--no-emoji", statusline.noEmoji, "Leave out the bolt");
  statuslineCommand->add_flag("--color", statusline.color, "Amounts in ANSI colour");
  // Unchecked: a status line that fails blanks Claude Code's; a ledger that
  // is not there gives a neutral line instead.
  statuslineCommand->add_option("--store", statusline.import.store, "Ledger file (default: the standard location)");

  tq::cli::WatchOptions watch;
  CLI::App* watchCommand = app.add_subcommand("watch", "Today's prompts, live, until q or Ctrl+C");
  addImportOptions(watchCommand, watch.import);

  tq::cli::PricesOptions prices;
  CLI::App* pricesCommand = app.add_subcommand("prices", "The price tables, and each model's rate or none");
  auto* pricesJson = pricesCommand->add_flag("--json", prices.json, "Print JSON");
  pricesCommand->add_flag("--template", prices.templateOutput, "Print a price table for the unpriced models")
      ->excludes(pricesJson);
  addImportOptions(pricesCommand, prices.import);

  CLI::App* plansCommand = app.add_subcommand("plans", "Each assistant's plan, quota windows and credits");

  CLI::App* accountCommand = app.add_subcommand("account", "The connected web account and its status");
  // Here the subcommand is optional: "account" alone is valid, and so is "account disconnect".
  accountCommand->require_subcommand(0, 1);
  CLI::App* disconnectCommand = accountCommand->add_subcommand("disconnect", "Sign out of the web account");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests are thrown as well, and both types derive from ParseError. Their
    // handlers must stay ahead of the general one, or --help would be reported as an error with
    // status 2. exit() prints the text and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tallyquill: error: %s\n", unparsedMessage(app, e).c_str());
    std::fprintf(stderr, "Run 'tallyquill --help' for usage.\n");
    // A fixed 2, as the footer promises; app.exit() would return CLI11's own code for the kind of
    // error.
    return 2;
  }

  // The parser has let exactly one top-level command through, so at most one of these tests holds
  // and their order doesn't matter.
  if (receiptsCommand->parsed()) return tq::cli::receiptsCommand(receipts);
  if (dayCommand->parsed()) return tq::cli::dayCommand(day);
  for (const tq::cli::Subcommand& report : reports) {
    if (report.command->parsed()) return report.run();
  }
  if (statuslineCommand->parsed()) return tq::cli::statuslineCommand(statusline);
  if (watchCommand->parsed()) return tq::cli::watchCommand(watch);
  if (pricesCommand->parsed()) return tq::cli::pricesCommand(prices);
  if (plansCommand->parsed()) return tq::cli::plansCommand();
  // The caller supplies this command's action; it gets true for "account disconnect" and false for
  // "account" alone.
  if (accountCommand->parsed()) return account(disconnectCommand->parsed());
  // A fallback for when no command was parsed, which require_subcommand(1) already turns into a
  // parse error.
  return 2;
}

}  // namespace tq::cli
