// The hand-written tables against the standard ones, on enough keys to make
// them grow several times and with keys that differ only late, as the ids
// they hold do ("claude:<session>:<uuid>").
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/support/boxed.h"
#include "core/support/chunked_list.h"
#include "core/support/compact_text.h"
#include "core/support/flat_map.h"
#include "core/support/hash_text.h"
#include "core/support/id_index.h"
#include "core/support/interner.h"
#include "core/support/repeated_text.h"
#include "core/support/text_pool.h"

namespace tq {
namespace {

// Keys with a long shared prefix, repeating now and then.
std::vector<std::string> sampleKeys(size_t count) {
  std::mt19937 random(11);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = random() % 3 == 0 && !keys.empty() ? random() % keys.size() : i;
    keys.push_back("claude:session-0001:" + std::to_string(n * 7919) + std::string(n % 9, 'x'));
  }
  keys.push_back("");
  return keys;
}

TEST(Tables, NumberTextsInTheOrderTheyAreFirstSeen) {
  const std::vector<std::string> keys = sampleKeys(20000);
  std::unordered_map<std::string, uint32_t> expected;
  IdIndex index(4);
  Interner interner;
  for (const std::string& key : keys) {
    const auto [it, isNew] = expected.emplace(key, static_cast<uint32_t>(expected.size()));
    bool added = false;
    EXPECT_EQ(index.add(key, added), it->second);
    EXPECT_EQ(added, isNew);
    // The interner keeps its own copy: the caller's text may go at once.
    std::string transient = key;
    EXPECT_EQ(interner.intern(std::string_view(transient)), it->second);
    transient.assign(transient.size(), '?');
  }
  EXPECT_EQ(interner.size(), expected.size());
  for (const auto& [key, number] : expected) {
    EXPECT_EQ(index.find(key), number);
    EXPECT_EQ(interner.text(number), key);
  }
  EXPECT_EQ(index.find("claude:session-0001:missing"), IdIndex::kNone);
  EXPECT_EQ(interner.intern(std::nullopt), Interner::kNone);

  index.reset(8);
  EXPECT_EQ(index.find(keys[0]), IdIndex::kNone);
}

TEST(Tables, FlatMapKeepsTheFirstValueAndFindsEveryKey) {
  const std::vector<std::string> keys = sampleKeys(20000);
  std::unordered_map<std::string, size_t> expected;
  ViewMap<size_t> map;
  EXPECT_EQ(map.find("anything"), nullptr);
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool isNew = expected.emplace(keys[i], i).second;
    auto [value, inserted] = map.tryEmplace(keys[i], i);
    EXPECT_EQ(inserted, isNew);
    EXPECT_EQ(*value, expected[keys[i]]);
  }
  for (const auto& [key, value] : expected) {
    const size_t* found = map.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value);
  }
}

TEST(Tables, HashTextSeesEveryByte) {
  const std::string base(40, 'a');
  const uint64_t h = hashText(base);
  for (size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] = 'b';
    EXPECT_NE(hashText(changed), h) << i;
  }
  EXPECT_NE(hashText("a"), hashText(std::string_view("a\0", 2)));
  EXPECT_EQ(hashText(std::string("xyz")), hashText("xyz"));
}

// Lengths around the chunk size: the last chunk full, partly full or empty.
TEST(Tables, ChunkedListVisitsInOrderAndDrainsToEmpty) {
  for (size_t count : {0u, 1u, 3u, 4u, 5u, 12u}) {
    ChunkedList<size_t, 4> list;
    for (size_t i = 0; i < count; ++i) list.push_back(i);
    std::vector<size_t> seen, drained;
    list.forEach([&](size_t v) { seen.push_back(v); });
    list.drain([&](size_t v) { drained.push_back(v); });
    std::vector<size_t> expected(count);
    for (size_t i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(seen, expected) << count;
    EXPECT_EQ(drained, expected) << count;
    EXPECT_EQ(list.size(), 0u);
    list.push_back(7);  // usable again
    list.forEach([&](size_t v) { EXPECT_EQ(v, 7u); });
  }
}

// Every text comes back whole however it fell in the chunks: empty ones,
// zero bytes, texts that end a chunk exactly or need one of their own, and
// equal texts kept twice.
TEST(Tables, TextPoolGivesBackEveryText) {
  std::vector<std::string> texts = sampleKeys(5000);
  texts.push_back(std::string("with\0zero", 9));
  texts.push_back(std::string(64u << 10, 'L'));        // longer than a chunk with its length
  texts.push_back(std::string((64u << 10) - 4, 'F'));  // a chunk's size with its length
  texts.push_back(std::string((1u << 20) + 3, 'M'));
  texts.push_back("");
  TextPool pool;
  std::vector<TextPool::Handle> handles;
  std::vector<std::string_view> kept;
  for (const std::string& text : texts) {
    handles.push_back(pool.add(text));
    kept.push_back(pool.keep(text));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(pool.text(handles[i]), texts[i]) << i;
    ASSERT_EQ(kept[i], texts[i]) << i;
    ASSERT_NE(kept[i].data(), texts[i].data());
  }
  // A caller done with the first texts lets their chunks go; the rest stay.
  const size_t from = texts.size() / 2;
  pool.releaseChunksBefore(TextPool::chunkOf(handles[from]));
  for (size_t i = from; i < texts.size(); ++i) ASSERT_EQ(pool.text(handles[i]), texts[i]) << i;
  pool.releaseChunksBefore(UINT32_MAX);  // never the chunk still being filled
  EXPECT_EQ(pool.text(pool.add("after")), "after");
}

// The sample ids' form and the index that refers to them in place.
TEST(Tables, CompactTextKeepsEveryTextThroughCopiesAndMoves) {
  std::vector<std::string> texts = sampleKeys(2000);
  texts.push_back(std::string("with\0zero", 9));
  texts.push_back(std::string(1u << 20, 'M'));
  std::vector<CompactText> held(texts.begin(), texts.end());
  std::vector<CompactText> copies = held;  // copies own their text
  held.clear();
  CompactIdIndex index(0);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(copies[i], texts[i]) << i;
    ASSERT_EQ(copies[i].size(), texts[i].size());
    bool added = false;
    const uint32_t n = index.add(copies[i], added);
    ASSERT_EQ(index.text(n), texts[i]);
  }
  CompactText moved = std::move(copies[1]);
  EXPECT_EQ(moved, texts[1]);
  moved = moved;  // self-assignment keeps the text
  EXPECT_EQ(moved, texts[1]);
  moved = copies[2];
  EXPECT_EQ(moved, texts[2]);
  EXPECT_TRUE(CompactText("").empty());
  EXPECT_EQ(CompactText(), "");
}

// The session every draft of a log names: copies share one block, which
// goes with the last of them, whichever thread lets it go.
TEST(Tables, RepeatedTextIsSharedByItsCopies) {
  std::vector<RepeatedText> drafts;
  {
    const RepeatedText session(std::string(40, 's'));
    for (int k = 0; k < 1000; ++k) drafts.push_back(session);
  }
  EXPECT_TRUE(drafts.front().sharesWith(drafts.back()));
  EXPECT_EQ(drafts.back(), std::string(40, 's'));
  EXPECT_FALSE(RepeatedText(std::string(40, 's')).sharesWith(drafts.front()));
  EXPECT_EQ(RepeatedText(std::string(40, 's')), drafts.front());
  EXPECT_TRUE(RepeatedText("").empty());

  std::thread other([copies = std::vector<RepeatedText>(drafts.begin(), drafts.begin() + 500)]() mutable {
    for (int round = 0; round < 200; ++round) copies.push_back(copies[round]);
  });
  for (int round = 0; round < 200; ++round) drafts.push_back(drafts[round]);
  drafts.clear();
  other.join();
}

// The drafts' optional texts: absent and empty are two values, as they are
// in a ledger ("prompt": "" is an attachment-only prompt).
TEST(Tables, OptionalTextTellsAbsentFromEmpty) {
  const OptionalText absent;
  const OptionalText empty("");
  const OptionalText text(std::string(300, 'p'));
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_FALSE(absent == empty);
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(empty, std::optional<std::string>(""));
  EXPECT_EQ(text.optional(), std::string(300, 'p'));
  EXPECT_EQ(absent.value_or("none"), "none");

  OptionalText copy = text;
  OptionalText moved = std::move(copy);
  EXPECT_EQ(moved, text);
  EXPECT_NE(moved->data(), text->data());
  moved = empty;
  EXPECT_EQ(moved, empty);
  moved.reset();
  EXPECT_EQ(moved, absent);

  // The same reading for a rarely set member kept behind a pointer.
  Boxed<std::string> boxed = std::string("estimate");
  Boxed<std::string> boxedCopy = boxed;
  boxedCopy->append(" changed");
  EXPECT_EQ(*boxed, "estimate");
  EXPECT_FALSE(boxed == boxedCopy);
  boxedCopy = std::optional<std::string>();
  EXPECT_EQ(boxedCopy, std::nullopt);
}

}  // namespace
}  // namespace tq
