// hashText: a fast 64-bit hash of a text, for the hand-written tables of
// identifiers (IdIndex, FlatMap keyed by text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tq {

// Identifiers share long prefixes ("claude:<session>:") and differ late, so
// every byte has to reach the low bits that choose a slot: eight bytes per
// step through a multiply and a shift, then a final mix. Inline, unlike
// std::hash, whose call cost showed in profiles of large ledgers.
inline uint64_t hashText(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  uint64_t h = text.size();
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t word = 0;
    if (text.size() >= 8) {
      std::memcpy(&word, text.data() + text.size() - 8, 8);  // the last eight bytes, overlapping
    } else {
      for (size_t i = 0; i < n; ++i) word |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    h = (h ^ word) * kMultiplier;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// hashText as a hash functor for tables keyed by views.
struct TextHash {
  size_t operator()(std::string_view text) const { return static_cast<size_t>(hashText(text)); }
};

}  // namespace tq
