#include "core/support/shared_text.h"

#include <array>
#include <mutex>
#include <unordered_set>

namespace tq {

namespace {

struct Table {
  std::mutex mutex;
  // A node-based set: its strings never move, so records may point at them.
  std::unordered_set<std::string> texts;
};

Table& table() {
  static Table* shared = new Table;  // outlives every record, even at exit
  return *shared;
}

// The texts this thread shared last: logs repeat a few names over and over,
// so most texts are found here without taking the table's lock.
struct Recent {
  std::array<const std::string*, 4> texts{};
  size_t next = 0;
};
thread_local Recent recent;

}  // namespace

SharedText::SharedText(std::string_view text) {
  if (text.size() <= kMaxSharedLength) {
    for (const std::string* known : recent.texts) {
      if (known && *known == text) {
        point(known, false);
        return;
      }
    }
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.texts.find(std::string(text));
    if (found == t.texts.end() && t.texts.size() < kMaxShared) found = t.texts.emplace(text).first;
    if (found != t.texts.end()) {
      point(&*found, false);
      recent.texts[recent.next] = &*found;
      recent.next = (recent.next + 1) % recent.texts.size();
      return;
    }
  }
  point(new std::string(text), true);
}

}  // namespace tq
