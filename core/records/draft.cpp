#include "core/records/draft.h"

#include <algorithm>
#include <string_view>

#include "core/support/text.h"

namespace tq {

std::string promptExcerpt(std::string_view text) {
  return std::string(text::prefixCharacters(text::trimWhitespace(text), kPromptCharacterLimit));
}

void Draft::setPrompt(std::string_view text, Instant at) {
  if (prompt) return;
  date = at;
  prompt = promptExcerpt(text);
}

namespace {
bool idLess(const Draft& a, const Draft& b) { return text::less(a.id, b.id); }
}  // namespace

bool inIDOrder(const std::vector<Draft>& drafts) { return std::is_sorted(drafts.begin(), drafts.end(), idLess); }

void sortByID(std::vector<Draft>& drafts) {
  if (inIDOrder(drafts)) return;
  // The ids are sorted as views beside their places, so that comparing two
  // reads their texts and nothing else.
  struct Key {
    std::string_view id;
    size_t from;
  };
  std::vector<Key> keys(drafts.size());
  for (size_t k = 0; k < drafts.size(); ++k) keys[k] = {drafts[k].id, k};
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return text::less(a.id, b.id); });
  // keys[k].from is now the draft that goes to k (the views are not read
  // again: moves may end them). Each cycle of that permutation: the first
  // draft steps aside, the others move up one by one, and it takes the
  // last free place.
  for (size_t start = 0; start < drafts.size(); ++start) {
    if (keys[start].from == start) continue;
    Draft first = std::move(drafts[start]);
    size_t at = start;
    while (keys[at].from != start) {
      const size_t from = keys[at].from;
      drafts[at] = std::move(drafts[from]);
      keys[at].from = at;
      at = from;
    }
    drafts[at] = std::move(first);
    keys[at].from = at;
  }
}

}  // namespace tq
