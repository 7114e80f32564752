/*
 * Turns the JSON answers of two command-line tools into a Status. talkToCodex runs an exchange in
 * steps, where the id written into a request is the one it then waits for with replies.response,
 * while readClaude parses one whole document. Both use planStatus for a subscription sign-in and
 * fixed titles for the other kinds they know. Strings and objects taken from an answer are views
 * into a parser's memory, so whatever the Status keeps is copied before the next answer is read.
 */
#include "core/plans/plan_replies.h"

#include <string_view>

#include <simdjson.h>

#include "build_config.h"
#include "core/support/json_writer.h"

namespace tq::plans {

namespace {

Status titled(std::string title) { return Status{std::move(title), std::nullopt, std::nullopt}; }

// Accepts 1 to 32 ASCII letters, digits, "_" and "-". The name ends up in a displayed title, so
// spaces, control bytes and longer text are refused: "team pro" is no plan name, "team_pro" is.
bool isPlanName(std::string_view value) {
  if (value.empty() || value.size() > 32) return false;
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// ASCII only and independent of the locale, unlike std::tolower, which is also undefined for
// negative char values.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "team_pro" from "ChatGPT" gives "ChatGPT Team Pro" with the subscription
// "team_pro"; anything that is not a plain plan name gives the product and
// " · Plan unavailable".
Status planStatus(simdjson::simdjson_result<simdjson::dom::element> value, const std::string& product) {
  std::string_view name;
  // get() returns an error code that is zero on success, hence the negation. A missing member
  // arrives here as an error inside `value`, so it takes the same way out as a value of the wrong
  // type.
  if (!value.get_string().get(name) && isPlanName(name)) {
    std::string subscription;
    for (char c : name) subscription += lower(c);
    // Compared after lowering, so "Unknown" and "NONE" are caught as well.
    if (subscription != "unknown" && subscription != "none") {
      std::string title = product + " ";
      bool wordStart = true;
      for (char c : name) {
        if (c == '_' || c == '-') {
          title += ' ';
          wordStart = true;
        } else {
          title += wordStart ? upper(c) : lower(c);
          wordStart = false;
        }
      }
      return Status{std::move(title), std::move(subscription), std::nullopt};
    }
  }
  // The escapes are the UTF-8 bytes of the middle dot.
  return titled(product + " \xC2\xB7 " + unavailable().title);
}

// An optional 64-bit integer member: absent when missing or null, a failure
// for anything but a JSON integer.
bool optionalInteger(simdjson::dom::object object, std::string_view key, std::optional<int64_t>& out) {
  simdjson::dom::element value;
  // Success with `out` untouched: the caller's optional stays empty.
  if (object[key].get(value) || value.is_null()) return true;
  int64_t n = 0;
  // The check goes by how the number is written: 300.0 is parsed as a double and refused, although
  // its value is whole.
  if (!value.is_int64() && !value.is_uint64()) return false;
  // simdjson types an integer as unsigned only when it is too large for int64_t, so such a value
  // passes the check above and fails here.
  if (value.get_int64().get(n)) return false;
  out = n;
  return true;
}

// Only usedPercent is required, but an optional member of the wrong type discards the whole
// window, not just that member. The percentage's range is not checked here; Window::label does
// that.
std::optional<CodexUsage::Window> decodeWindow(simdjson::dom::object object) {
  CodexUsage::Window window;
  simdjson::dom::element used;
  if (object["usedPercent"].get(used) || !used.is_number() || used.get_double().get(window.usedPercent)) {
    return std::nullopt;
  }
  if (!optionalInteger(object, "windowDurationMins", window.windowDurationMins)) return std::nullopt;
  if (!optionalInteger(object, "resetsAt", window.resetsAt)) return std::nullopt;
  return window;
}

// "^-?[0-9]{1,12}(\.[0-9]{1,8})?$", read exactly.
std::optional<Decimal> creditBalance(std::string_view text) {
  // Example: "-007.50" has intStart 1, three integer digits and two fraction digits; firstDigit
  // moves on to 3, and "-7.50" is parsed.
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits < 1 || intDigits > 12) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    const size_t fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t fracDigits = i - fracStart;
    // "12." fails for having no fraction digits, "12.5x" because the scan stopped before the end.
    if (i != text.size() || fracDigits < 1 || fracDigits > 8) return std::nullopt;
  }
  // The pattern allows leading zeros ("007.5"), which a JSON number does not.
  size_t firstDigit = intStart;
  while (firstDigit + 1 < intStart + intDigits && text[firstDigit] == '0') ++firstDigit;
  // firstDigit stops at the last integer digit at the latest, so "000" becomes "0" and "0.5" keeps
  // its zero. It lies behind the sign, which is therefore put back.
  std::string number = negative ? "-" : "";
  number.append(text.substr(firstDigit));
  return Decimal::parse(number);
}

// None means that no limits for Codex were found; a CodexUsage without windows means that they
// were found but held no readable window.
std::optional<CodexUsage> codexUsage(std::optional<simdjson::dom::object> result) {
  if (!result) return std::nullopt;
  simdjson::dom::object limits;
  simdjson::dom::object byId;
  // The entry listed under "codex" is preferred. If the map or that entry is missing or no object,
  // the single "rateLimits" object is used.
  if ((*result)["rateLimitsByLimitId"].get_object().get(byId) || byId["codex"].get_object().get(limits)) {
    if ((*result)["rateLimits"].get_object().get(limits)) return std::nullopt;
  }
  std::string_view limitId;
  // A missing limitId is accepted; only a string naming another limit rules the object out.
  if (!limits["limitId"].get_string().get(limitId) && limitId != "codex") return std::nullopt;

  CodexUsage usage;
  for (const char* key : {"primary", "secondary"}) {
    simdjson::dom::object window;
    // Each window stands alone. With an unreadable primary, the secondary becomes the first
    // element.
    if (limits[key].get_object().get(window)) continue;
    if (auto decoded = decodeWindow(window)) usage.windows.push_back(*decoded);
  }
  simdjson::dom::object credits;
  if (!limits["credits"].get_object().get(credits)) {
    bool unlimited = false;
    std::string_view balance;
    // A missing or non-boolean "unlimited" counts as limited, so the balance is still read. The
    // balance must be a JSON string; a bare number leaves it empty.
    bool isUnlimited = !credits["unlimited"].get_bool().get(unlimited) && unlimited;
    if (!isUnlimited && !credits["balance"].get_string().get(balance)) usage.creditBalance = creditBalance(balance);
  }
  return usage;
}

std::string initializeRequest() {
  JsonWriter w;
  w.beginObject();
  w.key("id").integer(1);
  w.key("method").string("initialize");
  w.key("params").beginObject();
  w.key("clientInfo").beginObject();
  w.key("name").string("tallyquill");
  w.key("title").string("Tallyquill");
  w.key("version").string(build::kVersion);
  w.endObject();
  w.endObject();
  w.endObject();
  return w.take() + "\n";
}

}  // namespace

// A failure before the sign-in is known gives unavailable(); a failure after that costs only the
// usage, and the plan already read is still returned.
Status talkToCodex(Replies& replies, const std::function<bool(std::string_view)>& send) {
  if (!send(initializeRequest())) return unavailable();
  if (!replies.response(1)) return unavailable();
  // Two messages in one write. The first has no id and gets no answer, so the next one awaited is
  // number 2.
  if (!send("{\"method\":\"initialized\"}\n"
            "{\"id\":2,\"method\":\"account/read\",\"params\":{\"refreshToken\":false}}\n")) {
    return unavailable();
  }
  auto result = replies.response(2);
  if (!result) return unavailable();

  simdjson::dom::element account;
  // A missing account is an unusable answer, whereas an explicit null means that nobody is signed
  // in.
  if ((*result)["account"].get(account)) return unavailable();
  if (account.is_null()) return titled("Signed out");
  simdjson::dom::object fields;
  std::string_view type;
  if (account.get_object().get(fields) || fields["type"].get_string().get(type)) return unavailable();
  if (type == "apiKey") return titled("OpenAI API key");
  if (type == "amazonBedrock") return titled("Amazon Bedrock");
  if (type != "chatgpt") return unavailable();

  // Built before the next response replaces the parsed account.
  Status status = planStatus(fields["planType"], "ChatGPT");
  if (!send("{\"id\":3,\"method\":\"account/rateLimits/read\"}\n")) return status;
  // If no answer comes, the empty optional passes through codexUsage and comes back as no usage.
  status.codexUsage = codexUsage(replies.response(3));
  return status;
}

// The parser is local and the views into it end with this call, which is enough because planStatus
// copies the name it keeps.
Status readClaude(Replies& replies) {
  auto document = replies.document();
  if (!document) return unavailable();
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (parser.parse(*document).get_object().get(root)) return unavailable();
  bool loggedIn = false;
  // Only a JSON boolean counts. A missing or differently typed member must not be reported as
  // signed out.
  if (root["loggedIn"].get_bool().get(loggedIn)) return unavailable();
  if (!loggedIn) return titled("Signed out");
  std::string_view method;
  // Read only after the signed-out case has returned, so a signed-out answer needs no authMethod.
  if (root["authMethod"].get_string().get(method)) return unavailable();
  // A Claude subscription login reports the Claude website's domain name.
  if (method == "claude.ai") return planStatus(root["subscriptionType"], "Claude");
  if (method == "api_key" || method == "api_key_helper" || method == "console") return titled("API billing");
  if (method == "third_party") return titled("Third-party provider");
  return unavailable();
}


}  // namespace tq::plans
