// RepeatedText: an immutable text that many records of one source repeat,
// such as the session every draft of a log names. Copies share one block
// (its reference count, length and bytes), so the drafts of a session hold a
// word each instead of a copy each. Blocks may be shared across threads.
// Reads like a string_view.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tq {

class RepeatedText {
 public:
  RepeatedText() = default;
  RepeatedText(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > UINT32_MAX) throw std::length_error("RepeatedText: text too long");
    void* at = ::operator new(sizeof(Block) + text.size());
    block_ = new (at) Block{{1}, static_cast<uint32_t>(text.size())};
    std::memcpy(bytes(), text.data(), text.size());
  }
  RepeatedText(const std::string& text) : RepeatedText(std::string_view(text)) {}
  RepeatedText(const char* text) : RepeatedText(std::string_view(text)) {}
  RepeatedText(const RepeatedText& other) : block_(other.block_) {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
  }
  RepeatedText(RepeatedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  RepeatedText& operator=(RepeatedText other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~RepeatedText() {
    if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
  }

  size_t size() const { return block_ ? block_->length : 0; }
  bool empty() const { return block_ == nullptr; }
  const char* data() const { return block_ ? bytes() : ""; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  // Whether the two share one block (equal texts need not).
  bool sharesWith(const RepeatedText& other) const { return block_ == other.block_; }

  friend bool operator==(const RepeatedText& a, const RepeatedText& b) {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const RepeatedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const RepeatedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const RepeatedText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const RepeatedText& text) {
    return out << '"' << text.view() << '"';
  }

 private:
  struct Block {
    std::atomic<uint32_t> references;
    uint32_t length;
  };
  char* bytes() const { return reinterpret_cast<char*>(block_ + 1); }

  Block* block_ = nullptr;  // null when empty
};

}  // namespace tq
