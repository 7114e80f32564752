// Model names as the price tables list them: lower case, without a release
// date, and the model a cloud platform's id names. Pure functions, safe on
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// Full Unicode lower-casing, then a trailing "-YYYY-MM-DD" or "-YYYYMMDD" removed.
std::string normalizedModelName(std::string_view model);
// `name` without such a trailing date (digits of any script count, as with a
// regular expression's \d); `name` itself when it has none.
std::string_view withoutDateSuffix(std::string_view name);
// The model a cloud platform's id names, from a lower-cased id: Bedrock's
// "[wrapper/][region.]anthropic.<model>[-v1:0]" (regions us, eu, jp, apac,
// global) and Vertex AI's "[path/]<model>@<version>". None for any other
// id. The result views `lower` and may still end in a date.
std::optional<std::string_view> cloudModelName(std::string_view lower);

}  // namespace tq
