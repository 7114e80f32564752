// The two assistants whose logs are read. Always listed in the order codex,
// claude (kAllProviders).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tq {

enum class Provider { codex, claude };

inline constexpr std::array<Provider, 2> kAllProviders = {Provider::codex, Provider::claude};

std::string_view rawValue(Provider provider);  // "codex", "claude"
std::string_view title(Provider provider);     // "Codex", "Claude Code"
// Exact, case-sensitive match of the raw value.
std::optional<Provider> providerFromRawValue(std::string_view raw);

}  // namespace tq
