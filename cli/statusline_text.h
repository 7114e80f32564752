// The status line's text: a template with named fields in braces, filled
// from the session's and the day's receipts. Unknown names stay as written,
// so a typo shows where it is; a field without a value is empty.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/receipt.h"

namespace tq::cli {

// The template used without --format.
constexpr std::string_view kDefaultStatusFormat =
    "{bolt}{prompt} this prompt \xC2\xB7 {session} session \xC2\xB7 {today} today \xC2\xB7 {prompts} prompts";

struct StatusFields {
  std::map<std::string, std::string, std::less<>> values;
  // The fields holding money, coloured when colour is asked for.
  std::vector<std::string> money;
};

// prompt (the session's latest prompt), session, today, prompts (today's,
// both assistants), with "~" before amounts that rest on an estimate.
// `session` and `day` newest first.
StatusFields receiptFields(const std::vector<Receipt>& session, const std::vector<Receipt>& day);

// `format` with every "{name}" of `fields` replaced; with `color`, money in
// bold yellow (ANSI).
std::string fillTemplate(std::string_view format, const StatusFields& fields, bool color);

}  // namespace tq::cli
