// CompactText: an immutable text held in one word, for records kept by the
// million whose texts nearly all differ (sample ids). A std::string takes
// four words beside its text; this takes one, pointing at the text's length
// and bytes in one block. Copies copy the text. Reads like a string_view.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tq {

class CompactText {
 public:
  CompactText() = default;
  CompactText(std::string_view text) { assign(text); }
  CompactText(const std::string& text) { assign(text); }
  CompactText(const char* text) { assign(text); }
  CompactText(const CompactText& other) { assign(other.view()); }
  CompactText(CompactText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  CompactText& operator=(const CompactText& other) {
    if (this != &other) *this = CompactText(other);
    return *this;
  }
  CompactText& operator=(CompactText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~CompactText() { ::operator delete(block_); }

  size_t size() const {
    if (block_ == nullptr) return 0;
    uint32_t n;
    std::memcpy(&n, block_, sizeof n);
    return n;
  }
  bool empty() const { return block_ == nullptr; }
  const char* data() const { return block_ ? block_ + sizeof(uint32_t) : ""; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
  friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const CompactText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const CompactText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const CompactText& text) {
    return out << '"' << text.view() << '"';
  }

 private:
  void assign(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > UINT32_MAX) throw std::length_error("CompactText: text too long");
    const auto n = static_cast<uint32_t>(text.size());
    block_ = static_cast<char*>(::operator new(sizeof n + text.size()));
    std::memcpy(block_, &n, sizeof n);
    std::memcpy(block_ + sizeof n, text.data(), text.size());
  }

  char* block_ = nullptr;  // the length, then the bytes; null when empty
};

}  // namespace tq
