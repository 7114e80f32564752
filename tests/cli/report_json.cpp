/*
 * Turns the JSON text of a report into plain structs and answers questions about them. Parsing is
 * all or nothing: the first required field that is missing or of the wrong type makes parseReport
 * return nullopt, and the helpers below it pass such failures up as false. The lookups by provider
 * then scan the receipts afresh on each call.
 */
#include "tests/cli/report_json.h"

#include <ctime>

#include <simdjson.h>

namespace tq::cli_test {

namespace {

constexpr double kUnixOf2001 = 978307200;

// Each get() yields an error code that is true on failure. Reading into a local first means a row
// lacking one count adds nothing to `sum`.
bool readTokens(simdjson::dom::element tokens, Tokens& sum) {
  Tokens t;
  if (tokens["input"].get_int64().get(t.input) || tokens["cacheRead"].get_int64().get(t.cacheRead) ||
      tokens["cacheWrite"].get_int64().get(t.cacheWrite) || tokens["output"].get_int64().get(t.output) ||
      tokens["reasoning"].get_int64().get(t.reasoning)) {
    return false;
  }
  sum += t;
  return true;
}

bool readReceipt(simdjson::dom::element element, ReportReceipt& receipt) {
  std::string_view provider, session;
  simdjson::dom::array models;
  if (element["provider"].get_string().get(provider) || element["sessionID"].get_string().get(session) ||
      element["date"].get_double().get(receipt.date) || element["models"].get_array().get(models)) {
    return false;
  }
  receipt.provider = std::string(provider);
  receipt.sessionID = std::string(session);
  std::string_view prompt;
  // A missing, null or non-string prompt is no failure and leaves the optional empty, while "" is
  // stored as a prompt and counted by promptsOf.
  if (!element["prompt"].get_string().get(prompt)) receipt.prompt = std::string(prompt);
  for (simdjson::dom::element model : models) {
    simdjson::dom::element tokens;
    if (model["tokens"].get(tokens) || !readTokens(tokens, receipt.tokens)) return false;
  }
  return true;
}

}  // namespace

Tokens Report::tokensOf(const std::string& provider) const {
  Tokens sum;
  for (const ReportReceipt& r : receipts) {
    if (r.provider == provider) sum += r.tokens;
  }
  return sum;
}

int64_t Report::promptsOf(const std::string& provider) const {
  int64_t n = 0;
  for (const ReportReceipt& r : receipts) n += r.provider == provider && r.prompt;
  return n;
}

std::optional<Report> parseReport(std::string_view json) {
  // The parser owns the memory that elements and string views point into, so names are copied into
  // `report` before it goes away.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  simdjson::dom::array receipts, providers;
  Report report;
  if (parser.parse(json.data(), json.size()).get(doc) || doc["receipts"].get_array().get(receipts) ||
      doc["readableProviders"].get_array().get(providers) ||
      doc["failedFiles"].get_int64().get(report.failedFiles) ||
      doc["malformedLines"].get_int64().get(report.malformedLines) ||
      doc["remainingFiles"].get_int64().get(report.remainingFiles) ||
      doc["oversizedFiles"].get_int64().get(report.oversizedFiles)) {
    return std::nullopt;
  }
  for (simdjson::dom::element element : receipts) {
    ReportReceipt receipt;
    if (!readReceipt(element, receipt)) return std::nullopt;
    report.receipts.push_back(std::move(receipt));
  }
  for (simdjson::dom::element element : providers) {
    std::string_view name;
    if (element.get_string().get(name)) return std::nullopt;
    report.readableProviders.emplace_back(name);
  }
  return report;
}

// The fraction of a second is dropped by the cast. For example, 86400 becomes 978393600 and gives
// "2001-01-02".
std::string utcDay(double date) {
  std::time_t seconds = static_cast<std::time_t>(date + kUnixOf2001);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

}  // namespace tq::cli_test
