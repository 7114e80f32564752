// Interner: small numbers for texts, with the texts kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/flat_map.h"

namespace tq {

// Numbers texts densely (0, 1, 2, ... in the order they are first seen) and
// keeps a copy of each in a compact pool of its own, so that callers can
// hold and compare numbers instead of texts whose source is gone.
class Interner {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t intern(std::string_view text) {
    auto [id, inserted] = ids_.tryEmplace(text, static_cast<uint32_t>(texts_.size()));
    if (inserted) {
      // Re-key the entry by the pooled copy: `text` may not outlive the call.
      std::string_view pooled = store(text);
      ids_.replaceKey(text, pooled);
      texts_.push_back(pooled);
    }
    return *id;
  }
  uint32_t intern(std::optional<std::string_view> text) { return text ? intern(*text) : kNone; }

  std::string_view text(uint32_t id) const { return texts_[id]; }
  size_t size() const { return texts_.size(); }

 private:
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

  ViewMap<uint32_t> ids_;
  std::vector<std::string_view> texts_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
};

}  // namespace tq
