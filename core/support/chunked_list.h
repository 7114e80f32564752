// ChunkedList: an append-only list kept in fixed-size chunks. Appending never
// moves what is already kept, so a list of millions of records never exists
// twice at once, as a vector's does while it regrows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tq {

template <class T, size_t kChunk = 4096>
class ChunkedList {
 public:
  void push_back(const T& value) {
    if (size_ % kChunk == 0) chunks_.emplace_back(new T[kChunk]);
    chunks_.back()[size_ % kChunk] = value;
    ++size_;
  }

  size_t size() const { return size_; }

  // Calls `visit(value)` for every value in the order they were appended.
  template <class Visit>
  void forEach(Visit visit) const {
    for (size_t i = 0; i < size_; ++i) visit(chunks_[i / kChunk][i % kChunk]);
  }

  // The same, freeing each chunk once it was visited: the list is empty
  // afterwards, and what the visits build can take the memory it held.
  template <class Visit>
  void drain(Visit visit) {
    for (size_t i = 0; i < size_; ++i) {
      visit(chunks_[i / kChunk][i % kChunk]);
      if ((i + 1) % kChunk == 0 || i + 1 == size_) chunks_[i / kChunk].reset();
    }
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace tq
