// CompactText: an immutable text held in one word, for records kept by the
// million whose texts nearly all differ (sample ids, draft ids). A
// std::string takes four words beside its text; this takes one, pointing at
// the text's length and bytes in one block. Copies copy the text. Reads like
// a string_view. OptionalText is the same for a text that may be absent, and
// reads like the std::optional<std::string> it stands in for.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tq {

namespace compact_block {

// A block of the length, then the bytes.
inline char* make(std::string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("CompactText: text too long");
  const auto n = static_cast<uint32_t>(text.size());
  char* block = static_cast<char*>(::operator new(sizeof n + text.size()));
  std::memcpy(block, &n, sizeof n);
  if (!text.empty()) std::memcpy(block + sizeof n, text.data(), text.size());
  return block;
}

inline std::string_view view(const char* block) {
  uint32_t n;
  std::memcpy(&n, block, sizeof n);
  return {block + sizeof n, n};
}

}  // namespace compact_block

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

  size_t size() const { return view().size(); }
  bool empty() const { return block_ == nullptr; }
  const char* data() const { return view().data(); }
  std::string_view view() const { return block_ ? compact_block::view(block_) : std::string_view(); }
  operator std::string_view() const { return view(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
  friend bool operator==(const CompactText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const CompactText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const CompactText& a, const char* b) { return a.view() == b; }
  friend bool operator<(const CompactText& a, const CompactText& b) { return a.view() < b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const CompactText& text) {
    return out << '"' << text.view() << '"';
  }

 private:
  void assign(std::string_view text) {
    if (!text.empty()) block_ = compact_block::make(text);
  }

  char* block_ = nullptr;  // the length, then the bytes; null when empty
};

// An optional text in one word: absent, or a text (which may be empty).
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string_view text) : block_(compact_block::make(text)) {}
  OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
  OptionalText(const CompactText& text) : OptionalText(text.view()) {}
  OptionalText(const std::optional<std::string>& text) {
    if (text) block_ = compact_block::make(*text);
  }
  OptionalText(const OptionalText& other) {
    if (other.block_) block_ = compact_block::make(*other);
  }
  OptionalText(OptionalText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) *this = OptionalText(other);
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~OptionalText() { ::operator delete(block_); }

  bool has_value() const { return block_ != nullptr; }
  explicit operator bool() const { return block_ != nullptr; }
  // Only with a value.
  std::string_view operator*() const { return compact_block::view(block_); }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const { return &text; }
  };
  Arrow operator->() const { return Arrow{**this}; }
  std::string value_or(std::string_view fallback) const { return std::string(block_ ? **this : fallback); }
  void reset() { *this = OptionalText(); }
  std::optional<std::string> optional() const {
    return block_ ? std::optional<std::string>(std::string(**this)) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const OptionalText& a, std::string_view b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return b ? a == *b : !a;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }
  friend std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    return text ? out << '"' << *text << '"' : out << "(none)";
  }

 private:
  char* block_ = nullptr;  // the length, then the bytes; null when absent
};

}  // namespace tq
