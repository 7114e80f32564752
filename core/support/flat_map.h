// FlatMap: a hash map over one plain array, for tables that take an entry
// per log row, where a node allocation per entry would cost as much as the
// rest of the work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/hash_text.h"

namespace tq {

// Open addressing with linear probing, for keys that outlive the table. No
// erase; a stored hash of 0 marks an empty slot. Pointers to values last
// until the next insertion.
template <class Key, class Value, class Hash>
class FlatMap {
 public:
  Value* find(const Key& key) {
    if (slots_.empty()) return nullptr;
    const size_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.hash == 0) return nullptr;
      if (s.hash == h && s.key == key) return &s.value;
    }
  }

  // The value under `key`, after storing `value` there if the key was new.
  std::pair<Value*, bool> tryEmplace(const Key& key, const Value& value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    const size_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.hash == 0) {
        s = Slot{h, key, value};
        ++size_;
        return {&s.value, true};
      }
      if (s.hash == h && s.key == key) return {&s.value, false};
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    Key key{};
    Value value{};
  };

  static size_t hashOf(const Key& key) {
    const size_t h = Hash()(key);
    return h ? h : 1;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].hash != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// A FlatMap keyed by views of texts that outlive it.
template <class Value>
using ViewMap = FlatMap<std::string_view, Value, TextHash>;

}  // namespace tq
