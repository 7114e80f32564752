#include "core/support/shared_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tq {
namespace {

TEST(SharedText, ReadsLikeAnOptionalString) {
  const SharedText none;
  const SharedText model = "gpt-5.1-codex-max";
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none, std::optional<std::string>());
  EXPECT_EQ(none.value_or("unknown"), "unknown");
  EXPECT_FALSE(none == "");

  ASSERT_TRUE(model);
  EXPECT_EQ(*model, "gpt-5.1-codex-max");
  EXPECT_EQ(model->size(), 17u);
  EXPECT_EQ(model, std::string("gpt-5.1-codex-max"));
  EXPECT_EQ(model, std::optional<std::string>("gpt-5.1-codex-max"));
  EXPECT_NE(model, "gpt-5");
  EXPECT_NE(model, none);
  EXPECT_EQ(std::optional<std::string>(model), "gpt-5.1-codex-max");
  EXPECT_EQ(SharedText(std::optional<std::string>()), none);
}

// One copy of a short text for the whole process, whichever thread made it;
// a long text is each record's own, and copies of it are copies.
TEST(SharedText, ShortTextsAreKeptOnceAndLongOnesByEachRecord) {
  const SharedText here = "claude-sonnet-4-5-20250929";
  SharedText there;
  std::thread([&] { there = SharedText(std::string("claude-sonnet-4-5-20250929")); }).join();
  EXPECT_EQ(&*here, &*there);

  const std::string longText(SharedText::kMaxSharedLength + 1, 'x');
  SharedText a = longText;
  SharedText b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(&*a, &*b);
  SharedText c = longText;
  EXPECT_NE(&*a, &*c);

  SharedText moved = std::move(b);
  EXPECT_FALSE(b);  // a moved-from text is empty
  EXPECT_EQ(moved, longText);
  const SharedText& same = moved;
  moved = same;  // an owned text assigned to itself stays
  EXPECT_EQ(moved, longText);
  moved = here;
  EXPECT_EQ(&*moved, &*here);
  moved.reset();
  EXPECT_FALSE(moved);
}

// The table stops growing at its limit: later texts are owned, and equal
// to shared ones all the same. The table is the process's, so it is filled
// in a child of its own: the other tests here see it as it was, in any order.
TEST(SharedText, TheTableStopsGrowingAtItsLimit) {
  const auto fill = [] {
    const SharedText early = "model-early";
    for (size_t i = 0; i < SharedText::kMaxShared; ++i) SharedText("model-" + std::to_string(i));
    SharedText late1 = "model-late", late2 = "model-late";
    const bool owned = late1 == late2 && &*late1 != &*late2;
    const bool kept = &*SharedText("model-early") == &*early;  // what was shared stays shared
    std::_Exit(owned && kept ? 0 : 1);
  };
  EXPECT_EXIT(fill(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tq
