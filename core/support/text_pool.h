// TextPool: copies of texts kept in large chunks, for millions of texts that
// are only ever read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace tq {

// Keeps a copy of every text given to it, in chunks of 64 KiB and, past the
// first few, of 1 MiB (a longer text gets a chunk of its own). It never
// moves a text, and frees one only with the pool or when asked to release
// its chunk. It does not look texts up: equal texts given twice are kept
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

  // The chunk that holds `handle`'s text; chunks are numbered in the order
  // they were filled.
  static uint32_t chunkOf(Handle handle) { return static_cast<uint32_t>(handle >> 32); }

  // Frees every full chunk before `chunk`, for a caller done with the texts
  // they hold: their handles must not be read again.
  void releaseChunksBefore(uint32_t chunk) {
    const size_t end = std::min<size_t>(chunk, chunks_.size() - (chunks_.empty() ? 0 : 1));
    for (; released_ < end; ++released_) chunks_[released_].reset();
  }

  // The text `handle` was given for; valid as long as the pool, unless its
  // chunk is released.
  std::string_view text(Handle handle) const {
    const char* at = chunks_[handle >> 32].get() + (handle & 0xFFFFFFFFu);
    uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return std::string_view(at + sizeof length, length);
  }

 private:
  static constexpr size_t kChunk = 64u << 10;
  // Chunks past the first few are mapped from the system one by one: a pool
  // that grows large (the response ids of a long session) then neither sits
  // among the heap's small blocks nor, once freed, leaves room that later
  // small blocks scatter into; a released chunk's pages go back at once.
  static constexpr size_t kHeapChunks = 4;
  static constexpr size_t kMappedChunk = 1u << 20;

  class Chunk {
   public:
    explicit Chunk(size_t size, bool mapped) : size_(size), mapped_(mapped) {
      if (!mapped) {
        data_ = new char[size];
        return;
      }
      void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<char*>(at);
    }
    Chunk(Chunk&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
      other.data_ = nullptr;
    }
    Chunk& operator=(Chunk&& other) noexcept {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(mapped_, other.mapped_);
      return *this;
    }
    ~Chunk() { reset(); }

    char* get() const { return data_; }
    void reset() {
      if (data_ == nullptr) return;
      if (mapped_) {
        ::munmap(data_, size_);
      } else {
        delete[] data_;
      }
      data_ = nullptr;
    }

   private:
    char* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
  };

  // `size` bytes at the end of the last chunk, or of a new one.
  char* take(size_t size) {
    if (size > chunkLeft_) {
      const bool mapped = chunks_.size() >= kHeapChunks;
      const size_t least = mapped ? kMappedChunk : kChunk;
      const size_t chunk = size > least ? size : least;
      chunks_.emplace_back(chunk, mapped);
      chunkFree_ = chunks_.back().get();
      chunkLeft_ = chunk;
    }
    char* at = chunkFree_;
    chunkFree_ += size;
    chunkLeft_ -= size;
    return at;
  }

  std::vector<Chunk> chunks_;
  char* chunkFree_ = nullptr;
  size_t chunkLeft_ = 0;
  size_t released_ = 0;  // chunks before this one were released
};

}  // namespace tq
