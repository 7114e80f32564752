// Token counts of one or more model calls. Every sum saturates at the limits
// of int64_t instead of wrapping: real logs stay far below them, and a
// saturated figure is visibly wrong where a wrapped one would look plausible.
#pragma once

#include <cstdint>

namespace tq {

// a + b, clamped to [INT64_MIN, INT64_MAX].
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// a - b, clamped likewise.
inline int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t diff;
  if (__builtin_sub_overflow(a, b, &diff)) return b < 0 ? INT64_MAX : INT64_MIN;
  return diff;
}

struct Tokens {
  int64_t input = 0;       // plain input, neither read from nor written to a cache
  int64_t cacheRead = 0;   // input read from a prompt cache
  int64_t cacheWrite = 0;  // input written to a prompt cache
  int64_t output = 0;
  int64_t reasoning = 0;   // reported only; never part of total()

  // input + cacheRead + cacheWrite + output.
  int64_t total() const {
    return saturatingAdd(saturatingAdd(saturatingAdd(input, cacheRead), cacheWrite), output);
  }
  // input + cacheRead + cacheWrite: what the model read.
  int64_t totalInput() const { return saturatingAdd(saturatingAdd(input, cacheRead), cacheWrite); }

  Tokens& operator+=(const Tokens& o) {
    input = saturatingAdd(input, o.input);
    cacheRead = saturatingAdd(cacheRead, o.cacheRead);
    cacheWrite = saturatingAdd(cacheWrite, o.cacheWrite);
    output = saturatingAdd(output, o.output);
    reasoning = saturatingAdd(reasoning, o.reasoning);
    return *this;
  }
  friend Tokens operator+(Tokens a, const Tokens& b) { return a += b; }
  bool operator==(const Tokens&) const = default;
};

}  // namespace tq
