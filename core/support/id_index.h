// IdIndex: numbers identifier texts densely, in the order they are first
// added, for tables of millions of identifiers kept in plain vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/hash_text.h"

namespace tq {

// Numbers identifier texts densely (0, 1, 2, ... in the order they are first
// added). Keys are the drafts' own strings, referred to, not copied: they
// must outlive the index. Open addressing instead of std::unordered_map,
// which would allocate a node for each of millions of sample ids.
class IdIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit IdIndex(size_t expected) { reset(expected); }

  // Forgets every key, keeping the memory for about `expected` new ones.
  void reset(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    keys_.clear();
    keys_.reserve(expected);
  }

  // The number of `key`, or kNone.
  uint32_t find(std::string_view key) const {
    const uint64_t hash = hashText(key);
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return kNone;
      if (matches(slot, hash, key)) return number(slot);
    }
  }

  // The number of `key`, giving it the next number when it is new; `hash`
  // is hashText(key).
  uint32_t add(const std::string& key, bool& added) { return add(key, hashText(key), added); }
  uint32_t add(const std::string& key, uint64_t hash, bool& added) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    size_t at = hash & mask();
    for (; slots_[at] != 0; at = (at + 1) & mask()) {
      if (matches(slots_[at], hash, key)) {
        added = false;
        return number(slots_[at]);
      }
    }
    const auto n = static_cast<uint32_t>(keys_.size());
    keys_.push_back(&key);
    slots_[at] = slotFor(hash, n);
    added = true;
    return n;
  }

  // Starts loading the slot an add() of `hash` looks at first.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask()]); }

 private:
  // A slot holds the hash's upper half, which rejects almost every other key
  // without touching its text, and the number + 1; 0 marks an empty slot.
  static uint64_t slotFor(uint64_t hash, uint32_t n) {
    return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<uint64_t>(n) + 1);
  }
  static uint32_t number(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  bool matches(uint64_t slot, uint64_t hash, std::string_view key) const {
    return (slot >> 32) == (hash >> 32) && *keys_[number(slot)] == key;
  }
  size_t mask() const { return slots_.size() - 1; }

  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (uint32_t n = 0; n < keys_.size(); ++n) {
      const uint64_t hash = hashText(*keys_[n]);
      size_t at = hash & mask();
      while (slots_[at] != 0) at = (at + 1) & mask();
      slots_[at] = slotFor(hash, n);
    }
  }

  std::vector<uint64_t> slots_;
  std::vector<const std::string*> keys_;
};

}  // namespace tq
