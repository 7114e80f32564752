#include "core/records/draft.h"

#include "core/support/text.h"

namespace tq {

void Draft::setPrompt(std::string_view text, Instant at) {
  if (prompt) return;
  date = at;
  prompt = std::string(text::prefixCharacters(text::trimWhitespace(text), kPromptCharacterLimit));
}

}  // namespace tq
