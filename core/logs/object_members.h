// Reading several members of a decoded JSON object in one walk over it. Log
// rows have a dozen members and are read by several keys each; a lookup per
// key walks the same members again for every key. The first occurrence of
// a key counts, as with the lookup:: functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "core/logs/transcript.h"

namespace tq {

// A fixed list of up to 32 keys of at most 64 bytes, indexed by length so
// that each member is compared with the few keys of its length only. The
// list must outlive the set: declare both as constants.
template <size_t N>
struct KeySet {
  static_assert(N > 0 && N <= 32);
  static constexpr size_t kLongest = 64;
  static constexpr uint32_t kAll = N == 32 ? ~uint32_t{0} : (uint32_t{1} << N) - 1;

  const std::string_view* keys;
  uint32_t byLength[kLongest + 1] = {};

  constexpr explicit KeySet(const std::string_view (&list)[N]) : keys(list) {
    for (size_t k = 0; k < N; ++k) {
      if (list[k].size() <= kLongest) byLength[list[k].size()] |= uint32_t{1} << k;
    }
  }
};

// Calls `visit(k, value)` for the first occurrence in `object` of each key
// `k` of `set`; stops early once every key was met.
template <size_t N, class Visit>
void forFirstMembers(simdjson::dom::object object, const KeySet<N>& set, Visit visit) {
  uint32_t seen = 0;
  for (auto it = object.begin(); it != object.end() && seen != KeySet<N>::kAll; ++it) {
    const size_t length = it.key_length();
    if (length > KeySet<N>::kLongest) continue;
    for (uint32_t candidates = set.byLength[length] & ~seen; candidates; candidates &= candidates - 1) {
      const int k = __builtin_ctz(candidates);
      if (std::memcmp(set.keys[k].data(), it.key_c_str(), length) != 0) continue;
      seen |= uint32_t{1} << k;
      visit(static_cast<size_t>(k), it.value());
      break;
    }
  }
}

// The first value of each key of a set, read in one walk; nothing for an
// absent object.
template <size_t N>
class Fields {
 public:
  Fields(std::optional<simdjson::dom::object> object, const KeySet<N>& keys) {
    if (!object) return;
    forFirstMembers(*object, keys, [this](size_t k, simdjson::dom::element value) { values_[k] = value; });
  }

  std::optional<simdjson::dom::element> value(size_t k) const { return values_[k]; }
  std::optional<std::string_view> text(size_t k) const { return values_[k] ? lookup::text(*values_[k]) : std::nullopt; }
  std::optional<simdjson::dom::object> nested(size_t k) const {
    return values_[k] ? lookup::object(*values_[k]) : std::nullopt;
  }
  std::optional<int64_t> count(size_t k) const { return values_[k] ? lookup::count(*values_[k]) : std::nullopt; }

 private:
  std::array<std::optional<simdjson::dom::element>, N> values_{};
};

}  // namespace tq
