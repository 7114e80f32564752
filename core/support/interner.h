// Interner: small numbers for texts, with the texts kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/support/hash_text.h"
#include "core/support/id_index.h"
#include "core/support/text_pool.h"

namespace tq {

// Numbers texts densely (0, 1, 2, ... in the order they are first seen) and
// keeps a copy of each in a compact pool of its own, so that callers can
// hold and compare numbers instead of texts whose source is gone.
class Interner {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t intern(std::string_view text) {
    const uint64_t hash = hashText(text);
    const uint32_t known = index_.find(text, hash);
    if (known != kNone) return known;
    bool added;
    return index_.add(pool_.keep(text), hash, added);  // `text` may not outlive the call
  }
  uint32_t intern(std::optional<std::string_view> text) { return text ? intern(*text) : kNone; }

  std::string_view text(uint32_t id) const { return index_.text(id); }
  size_t size() const { return index_.size(); }

 private:
  TextPool pool_;                         // the texts, never moved
  TextIndex<std::string_view> index_{0};  // views of the pool
};

}  // namespace tq
