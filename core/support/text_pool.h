// TextPool: copies of texts kept in large chunks, for millions of texts that
// are only ever read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tq {

// Keeps a copy of every text given to it, in chunks of 64 KiB (a longer
// text gets a chunk of its own), and never moves or frees one before the
// pool goes. It does not look texts up: equal texts given twice are kept
// twice, and no table is paid for (an Interner adds one).
class TextPool {
 public:
  // One word that finds a text again: its chunk's number and its offset.
  using Handle = uint64_t;
  static constexpr Handle kNone = UINT64_MAX;

  // Keeps a copy of `text` and gives a view of it; `text` need not outlive
  // the call.
  std::string_view keep(std::string_view text) {
    char* at = take(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return std::string_view(at, text.size());
  }

  // Keeps a copy of `text`, its length beside it, for text(): a caller that
  // holds millions of them keeps a word each instead of a view's two.
  // `text` is shorter than 4 GiB (a line always is).
  Handle add(std::string_view text) {
    const auto length = static_cast<uint32_t>(text.size());
    char* at = take(sizeof length + text.size());
    std::memcpy(at, &length, sizeof length);
    if (!text.empty()) std::memcpy(at + sizeof length, text.data(), text.size());
    const auto offset = static_cast<uint64_t>(at - chunks_.back().get());
    return (static_cast<Handle>(chunks_.size() - 1) << 32) | offset;
  }

  // The text `handle` was given for; valid as long as the pool.
  std::string_view text(Handle handle) const {
    const char* at = chunks_[handle >> 32].get() + (handle & 0xFFFFFFFFu);
    uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return std::string_view(at + sizeof length, length);
  }

 private:
  static constexpr size_t kChunk = 64u << 10;

  // `size` bytes at the end of the last chunk, or of a new one.
  char* take(size_t size) {
    if (size > chunkLeft_) {
      const size_t chunk = size > kChunk ? size : kChunk;
      chunks_.emplace_back(new char[chunk]);
      chunkFree_ = chunks_.back().get();
      chunkLeft_ = chunk;
    }
    char* at = chunkFree_;
    chunkFree_ += size;
    chunkLeft_ -= size;
    return at;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
};

}  // namespace tq
