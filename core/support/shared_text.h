// SharedText: an optional text that many records repeat, such as a model's
// name or a price table's version. Every distinct short text is kept once
// for the whole process and the records point at it, so a million samples
// of one model hold one copy of its name. It reads like the
// std::optional<std::string> it stands in for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tq {

class SharedText {
 public:
  // Texts up to this long are shared, and at most kMaxShared of them: the
  // table never forgets a text, so what a log can add to it is bounded.
  // Longer texts, and any beyond that number, are owned by the record.
  static constexpr size_t kMaxSharedLength = 128;
  static constexpr size_t kMaxShared = 4096;

  SharedText() = default;
  SharedText(std::nullopt_t) {}
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::optional<std::string>& text) {
    if (text) *this = SharedText(std::string_view(*text));
  }
  SharedText(const SharedText& other) { copyFrom(other); }
  SharedText(SharedText&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  SharedText& operator=(const SharedText& other) {
    if (this != &other) {
      reset();
      copyFrom(other);
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      reset();
      bits_ = other.bits_;
      other.bits_ = 0;
    }
    return *this;
  }
  ~SharedText() { reset(); }

  bool has_value() const { return bits_ != 0; }
  explicit operator bool() const { return bits_ != 0; }
  // Only with a value.
  const std::string& operator*() const { return *text(); }
  const std::string* operator->() const { return text(); }
  std::string value_or(std::string_view fallback) const {
    return bits_ ? *text() : std::string(fallback);
  }
  void reset() {
    if (owned()) delete text();
    bits_ = 0;
  }
  operator std::optional<std::string>() const {
    return bits_ ? std::optional<std::string>(*text()) : std::nullopt;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text() == b.text() || (a.bits_ && b.bits_ && *a.text() == *b.text());
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.bits_ && *a.text() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.bits_ && *a.text() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.bits_ && *a.text() == b; }
  friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
    return b ? a == *b : !a.bits_;
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.bits_; }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return text ? out << '"' << *text << '"' : out << "(none)";
  }

 private:
  // The text's address, its lowest bit set when the text is this record's
  // own rather than the shared table's (a string's address is never odd):
  // one word a record, where a pointer and a flag took two.
  static constexpr uintptr_t kOwned = 1;
  static_assert(alignof(std::string) > 1);

  const std::string* text() const { return reinterpret_cast<const std::string*>(bits_ & ~kOwned); }
  bool owned() const { return (bits_ & kOwned) != 0; }
  void point(const std::string* text, bool owned) { bits_ = reinterpret_cast<uintptr_t>(text) | (owned ? kOwned : 0); }
  void copyFrom(const SharedText& other) {
    point(other.owned() ? new std::string(*other.text()) : other.text(), other.owned());
  }

  uintptr_t bits_ = 0;
};

}  // namespace tq
