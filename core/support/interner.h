// Interner: small numbers for texts, with the texts kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/chunked_list.h"
#include "core/support/hash_text.h"

namespace tq {

// Numbers texts densely (0, 1, 2, ... in the order they are first seen) and
// keeps a copy of each in a compact pool of its own, so that callers can
// hold and compare numbers instead of texts whose source is gone.
class Interner {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t intern(std::string_view text) {
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = hashText(text);
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const uint64_t slot = slots_[at];
      if (slot == 0) {
        const auto id = static_cast<uint32_t>(texts_.size());
        texts_.push_back(store(text));  // `text` may not outlive the call
        slots_[at] = slotFor(hash, id);
        return id;
      }
      if ((slot >> 32) == (hash >> 32) && texts_[number(slot)] == text) return number(slot);
    }
  }
  uint32_t intern(std::optional<std::string_view> text) { return text ? intern(*text) : kNone; }

  std::string_view text(uint32_t id) const { return texts_[id]; }
  size_t size() const { return texts_.size(); }

 private:
  // A slot holds the hash's upper half and the number + 1 (0: empty), eight
  // bytes where a key and value would take thirty-two: a large log interns
  // millions of texts, and the table doubles while the old one still lives.
  static uint64_t slotFor(uint64_t hash, uint32_t id) {
    return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<uint64_t>(id) + 1);
  }
  static uint32_t number(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  size_t mask() const { return slots_.size() - 1; }

  void grow() {
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
    for (uint32_t id = 0; id < texts_.size(); ++id) {
      const uint64_t hash = hashText(texts_[id]);
      size_t at = hash & mask();
      while (slots_[at] != 0) at = (at + 1) & mask();
      slots_[at] = slotFor(hash, id);
    }
  }

  std::string_view store(std::string_view text) {
    constexpr size_t kChunk = 64u << 10;
    if (text.size() > chunkLeft_) {
      const size_t size = std::max(kChunk, text.size());
      chunks_.emplace_back(new char[size]);
      chunkFree_ = chunks_.back().get();
      chunkLeft_ = size;
    }
    if (!text.empty()) std::memcpy(chunkFree_, text.data(), text.size());
    std::string_view pooled(chunkFree_, text.size());
    chunkFree_ += text.size();
    chunkLeft_ -= text.size();
    return pooled;
  }

  std::vector<uint64_t> slots_;
  ChunkedList<std::string_view> texts_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
};

}  // namespace tq
