// ChunkedList: an append-only list kept in fixed-size chunks. Past its first
// chunk, appending never moves what is already kept, so a list of millions
// of records never exists twice at once, as a vector's does while it regrows.
#pragma once

#include <cstddef>
#include <vector>

namespace tq {

// A chunk of 512 parser records (some 60 KB) stays under the size from which
// glibc maps every block afresh.
template <class T, size_t kChunk = 512>
class ChunkedList {
 public:
  void push_back(const T& value) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
      chunks_.emplace_back();
      // The first chunk grows as a vector does: most lists are short, and a
      // whole chunk up front would be memory touched for nothing.
      if (chunks_.size() > 1) chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(value);
    ++size_;
  }

  size_t size() const { return size_; }

  // Calls `visit(value)` for every value in the order they were appended.
  template <class Visit>
  void forEach(Visit visit) const {
    for (const std::vector<T>& chunk : chunks_) {
      for (const T& value : chunk) visit(value);
    }
  }

  // The same, freeing each chunk once it was visited: the list is empty
  // afterwards, and what the visits build can take the memory it held.
  template <class Visit>
  void drain(Visit visit) {
    for (std::vector<T>& chunk : chunks_) {
      for (const T& value : chunk) visit(value);
      std::vector<T>().swap(chunk);
    }
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
};

}  // namespace tq
