// The order of price-table versions: numbers within the text compare by
// value, so "2025-10-01" follows "2025-9-30" and "10" follows "9". A pure
// function, safe on any thread.
#pragma once

#include <string_view>

namespace tq {

// Numeric-aware version order: digit runs compare by numeric value, other
// characters by code; a text that runs out first is smaller. <0, 0, >0.
// Runs of equal value that differ in leading zeros ("1", "01") are ordered
// only when everything else is equal, fewer zeros first, so 0 means the
// texts are identical.
int compareVersions(std::string_view a, std::string_view b);
inline bool versionLess(std::string_view a, std::string_view b) { return compareVersions(a, b) < 0; }

}  // namespace tq
