// IdIndex: numbers identifier texts densely, in the order they are first
// added, for tables of millions of identifiers kept in plain vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/compact_text.h"
#include "core/support/hash_text.h"

namespace tq {

// The text of an index key. Other key types give their own overload, found
// through their namespace.
inline std::string_view indexText(const std::string* key) { return *key; }
inline std::string_view indexText(std::string_view key) { return key; }
inline std::string_view indexText(const CompactText* key) { return *key; }

// Numbers texts densely (0, 1, 2, ... in the order they are first added).
// The index keeps a `Key` per text, which refers to it without copying it:
// a `const std::string*` or a `std::string_view` whose text outlives the
// index. Open addressing instead of std::unordered_map, which would allocate
// a node for each of millions of sample ids.
template <class Key>
class TextIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit TextIndex(size_t expected) { reset(expected); }

  // Forgets every key, keeping the memory for about `expected` new ones.
  void reset(size_t expected) {
    size_t capacity = 16;
    while (full(expected, capacity)) capacity *= 2;
    slots_.assign(capacity, 0);
    keys_.clear();
    keys_.reserve(expected);
  }

  // The number of `text`, or kNone; `hash` is hashText(text).
  uint32_t find(std::string_view text) const { return find(text, hashText(text)); }
  uint32_t find(std::string_view text, uint64_t hash) const {
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return kNone;
      if (matches(slot, hash, text)) return number(slot);
    }
  }

  // The number of `key`'s text, giving it the next number when it is new;
  // `hash` is hashText of the text.
  uint32_t add(Key key, bool& added) { return add(key, hashText(textOf(key)), added); }
  uint32_t add(Key key, uint64_t hash, bool& added) {
    if (full(keys_.size() + 1, slots_.size())) grow();
    size_t at = hash & mask();
    for (; slots_[at] != 0; at = (at + 1) & mask()) {
      if (matches(slots_[at], hash, textOf(key))) {
        added = false;
        return number(slots_[at]);
      }
    }
    const auto n = static_cast<uint32_t>(keys_.size());
    keys_.push_back(key);
    slots_[at] = slotFor(hash, n);
    added = true;
    return n;
  }

  std::string_view text(uint32_t n) const { return textOf(keys_[n]); }
  size_t size() const { return keys_.size(); }

  // Number `n`'s key. REQUIRES: `key` has the same text.
  const Key& key(uint32_t n) const { return keys_[n]; }
  void replace(uint32_t n, Key key) { keys_[n] = key; }

  // The keys in number order, leaving the index empty.
  std::vector<Key> takeKeys() && {
    std::vector<uint64_t>().swap(slots_);
    return std::move(keys_);
  }

  // Starts loading the slot an add() of `hash` looks at first.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask()]); }

 private:
  static std::string_view textOf(const Key& key) { return indexText(key); }

  // Whether `keys` would fill more than three quarters of `capacity` slots.
  // The slots are the index's largest part (sample ids come by the
  // million); at that load a miss still ends within a cache line or two.
  static bool full(size_t keys, size_t capacity) { return keys * 4 > capacity * 3; }

  // A slot holds the hash's upper half, which rejects almost every other key
  // without touching its text, and the number + 1; 0 marks an empty slot.
  static uint64_t slotFor(uint64_t hash, uint32_t n) {
    return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<uint64_t>(n) + 1);
  }
  static uint32_t number(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  bool matches(uint64_t slot, uint64_t hash, std::string_view text) const {
    return (slot >> 32) == (hash >> 32) && textOf(keys_[number(slot)]) == text;
  }
  size_t mask() const { return slots_.size() - 1; }

  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (uint32_t n = 0; n < keys_.size(); ++n) {
      const uint64_t hash = hashText(textOf(keys_[n]));
      size_t at = hash & mask();
      while (slots_[at] != 0) at = (at + 1) & mask();
      slots_[at] = slotFor(hash, n);
    }
  }

  std::vector<uint64_t> slots_;
  std::vector<Key> keys_;
};

// The drafts' own strings (ids, link keys, models), referred to in place.
class IdIndex : public TextIndex<const std::string*> {
 public:
  using TextIndex::TextIndex;
  uint32_t add(const std::string& key, bool& added) { return TextIndex::add(&key, added); }
  uint32_t add(const std::string& key, uint64_t hash, bool& added) { return TextIndex::add(&key, hash, added); }
};

// The same for texts viewed where they are kept (the drafts' ids and keys).
using ViewIndex = TextIndex<std::string_view>;

// The same for the samples' ids.
class CompactIdIndex : public TextIndex<const CompactText*> {
 public:
  using TextIndex::TextIndex;
  uint32_t add(const CompactText& key, bool& added) { return TextIndex::add(&key, added); }
  uint32_t add(const CompactText& key, uint64_t hash, bool& added) { return TextIndex::add(&key, hash, added); }
};

}  // namespace tq
