/*
 * Checks a table-driven JSON mapping in which one constant table supplies the key, the required
 * flag, the reader and the writer for a small struct. The helpers read() and write() run that same
 * table in opposite directions, so the tests can compare exact text, decoded values and whole
 * error messages.
 */
#include "core/support/json_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tq {
namespace {

using json::Value;

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  // Empty covers both a missing member and an explicit null, so a null that is read in is left out
  // when written again.
  std::optional<bool> z;
  bool operator==(const Point&) const = default;
};

// Order matters here: members are written in it, and of several missing required keys the first
// listed is reported, so {"z":true} names x although y is missing too.
constexpr json::Field<Point> kPoint[] = {
    {"x", json::kRequired, [](Value v, Point& p, std::string& e) { return json::readInt64(v, p.x, e); },
     [](JsonWriter& w, std::string_view k, const Point& p) { w.key(k).integer(p.x); }},
    {"y", json::kRequired, [](Value v, Point& p, std::string& e) { return json::readInt64(v, p.y, e); },
     [](JsonWriter& w, std::string_view k, const Point& p) { w.key(k).integer(p.y); }},
    {"z", json::kOptional,
     [](Value v, Point& p, std::string& e) { return json::readOptional(v, p.z, e, json::readBool); },
     [](JsonWriter& w, std::string_view k, const Point& p) {
       // The key is written only together with a value; a key on its own would leave the object
       // malformed.
       if (p.z) w.key(k).boolean(*p.z);
     }},
};

Expected<Point> read(std::string_view text) {
  return json::decodeDocument<Point>(
      text, [](Value v, Point& out, std::string& err) { return json::readFields(v, kPoint, out, err); });
}

std::string write(const Point& p) {
  JsonWriter w;
  json::writeFields(w, kPoint, p);
  return w.take();
}

TEST(JsonFields, WritesInTableOrderLeavingAbsentOptionalsOut) {
  EXPECT_EQ(write(Point{1, -2, true}), R"({"x":1,"y":-2,"z":true})");
  EXPECT_EQ(write(Point{1, 2, std::nullopt}), R"({"x":1,"y":2})");
  // A z of false is present, not empty, so it must survive the round trip instead of being
  // dropped.
  const Point p{7, 8, false};
  auto back = read(write(p));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, p);
}

// The reader starts looking where the last key was found: members in any
// order, repeated or unknown must still land in the right place.
TEST(JsonFields, ReadsMembersInAnyOrder) {
  struct Case {
    const char* text;
    Point want;
  } cases[] = {
      {R"({"z":false,"y":2,"x":1})", {1, 2, false}},
      {R"({"y":2,"x":1})", {1, 2, std::nullopt}},
      {R"({"x":1,"y":2,"x":3})", {3, 2, std::nullopt}},  // a later duplicate wins
      {R"({"y":2,"w":[1,{"x":9}],"x":1,"z":null})", {1, 2, std::nullopt}},
      {R"({"z":true,"x":5,"z":false,"y":6})", {5, 6, false}},
  };
  for (const Case& c : cases) {
    auto p = read(c.text);
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().message;
    EXPECT_EQ(*p, c.want) << c.text;
  }
}

TEST(JsonFields, FailuresNameTheMemberOrTheFirstMissingKey) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"z":true})", R"(missing key "x")"},
      {R"({"x":1,"z":true})", R"(missing key "y")"},
      {R"({"y":1,"x":"1"})", R"("x": expected an integer)"},
      {R"({"x":1,"y":2,"z":1})", R"("z": expected a boolean)"},
      {R"([1,2])", "expected an object"},
  };
  for (const Case& c : cases) {
    auto p = read(c.text);
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace tq
