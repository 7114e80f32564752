// Workplace: the working folder and git branch a prompt was given in. Both
// texts live in one shared block, so a record spends one word on the pair
// and the prompts of a session share it. Either text may be empty: the log
// did not say.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/support/repeated_text.h"

namespace tq {

class Workplace {
 public:
  Workplace() = default;
  // A folder is cut at a NUL, which no path holds: the NUL separates the two.
  Workplace(std::string_view folder, std::string_view branch) {
    folder = folder.substr(0, folder.find('\0'));
    if (branch.empty()) {
      text_ = RepeatedText(folder);
    } else {
      std::string both;
      both.reserve(folder.size() + 1 + branch.size());
      both.append(folder).push_back('\0');
      both.append(branch);
      text_ = RepeatedText(both);
    }
  }

  std::string_view folder() const {
    const std::string_view text = text_.view();
    return text.substr(0, text.find('\0'));
  }
  std::string_view branch() const {
    const std::string_view text = text_.view();
    const size_t separator = text.find('\0');
    return separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  }
  bool empty() const { return text_.empty(); }
  // Whether the two share one block (equal workplaces need not).
  bool sharesWith(const Workplace& other) const { return text_.sharesWith(other.text_); }

  friend bool operator==(const Workplace& a, const Workplace& b) { return a.text_ == b.text_; }
  friend std::ostream& operator<<(std::ostream& out, const Workplace& place) {
    return out << '"' << place.folder() << "\" on \"" << place.branch() << '"';
  }

 private:
  RepeatedText text_;  // the folder, then a NUL and the branch when there is one
};

}  // namespace tq
