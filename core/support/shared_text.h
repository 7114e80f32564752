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
  SharedText(SharedText&& other) noexcept : text_(other.text_), owned_(other.owned_) {
    other.text_ = nullptr;
    other.owned_ = false;
  }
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
      text_ = other.text_;
      owned_ = other.owned_;
      other.text_ = nullptr;
      other.owned_ = false;
    }
    return *this;
  }
  ~SharedText() { reset(); }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return text_ != nullptr; }
  // Only with a value.
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_; }
  std::string value_or(std::string_view fallback) const {
    return text_ ? *text_ : std::string(fallback);
  }
  void reset() {
    if (owned_) delete text_;
    text_ = nullptr;
    owned_ = false;
  }
  operator std::optional<std::string>() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || (a.text_ && b.text_ && *a.text_ == *b.text_);
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
    return b ? a == *b : !a.text_;
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.text_; }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return text ? out << '"' << *text << '"' : out << "(none)";
  }

 private:
  void copyFrom(const SharedText& other) {
    owned_ = other.owned_;
    text_ = other.owned_ ? new std::string(*other.text_) : other.text_;
  }

  const std::string* text_ = nullptr;
  bool owned_ = false;  // text_ is this record's own, not the shared table's
};

}  // namespace tq
