// The two assistants whose logs are read. Always listed in the order codex,
// claude (kAllProviders).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tq {

enum class Provider { codex, claude };

inline constexpr std::array<Provider, 2> kAllProviders = {Provider::codex, Provider::claude};
// Where `provider` stands in kAllProviders, for arrays kept per provider.
inline constexpr size_t providerIndex(Provider provider) { return provider == Provider::codex ? 0 : 1; }

std::string_view rawValue(Provider provider);  // "codex", "claude"
std::string_view title(Provider provider);     // "Codex", "Claude Code"
// Exact, case-sensitive match of the raw value.
std::optional<Provider> providerFromRawValue(std::string_view raw);

}  // namespace tq
