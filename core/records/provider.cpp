/*
 * Maps providers to raw and display texts and back; rawValue and title treat whatever is not codex
 * as claude, while unmatched text gives none.
 */
#include "core/records/provider.h"

namespace tq {

std::string_view rawValue(Provider provider) {
  return provider == Provider::codex ? "codex" : "claude";
}

std::string_view title(Provider provider) {
  return provider == Provider::codex ? "Codex" : "Claude Code";
}

std::optional<Provider> providerFromRawValue(std::string_view raw) {
  if (raw == "codex") return Provider::codex;
  if (raw == "claude") return Provider::claude;
  return std::nullopt;
}

}  // namespace tq
