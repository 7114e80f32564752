#include "core/receipts/ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "core/receipts/log_files.h"
#include "core/receipts/receipt_store.h"
#include "core/support/text.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;

Draft draftWithSample(std::string id, std::string sample, std::string version) {
  Draft d;
  d.id = std::move(id);
  d.sessionID = "S";
  d.date = 762516000.25;
  d.prompt = "fix it ";  // a cut prompt may end in a space
  d.samples.push_back(Sample{});
  d.samples.back().id = std::move(sample);
  d.samples.back().model = "gpt-5";
  d.samples.back().tokens.input = 7;
  d.samples.back().rateVersion = std::move(version);
  return d;
}

using Changes = std::map<std::string, Source, std::less<>>;

// `text` as the last ledger file, written under `dir` and left open.
LedgerText lastText(const TempDir& dir, const std::string& text, SourceSpans spans) {
  const auto path = dir.path() / "last.json";
  writeFile(path, text);
  return LedgerText(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), std::move(spans));
}

// What `last` writes for `ledger` with `changes`, as one text.
std::string written(const LedgerText& last, const Ledger& ledger, const Changes& changes = {},
                    SourceSpans* spans = nullptr) {
  std::string text;
  size_t pieces = 0;
  auto result = last.write(ledger, changes, [&](std::string_view piece) {
    text.append(piece);
    ++pieces;
    return okStatus();
  });
  EXPECT_TRUE(result.ok());
  EXPECT_LE(text.size(), pieces << 21) << "handed on in pieces, never whole";
  if (spans && result.ok()) *spans = *result;
  return text;
}

TEST(Ledger, EncodingRoundTripsEveryFieldExactly) {
  Ledger ledger;
  ledger.collectorVersion = 0;
  // Stamps as the listing makes them, with awkward fractions and times before 2001.
  const FileStamp stamps[] = {
      stampOf(70000000, 1767225600, 123456789, 42), stampOf(1, 1767225600, 999999999, 1),
      stampOf(0, 1767225600, 1, 18446744073709551615ull), stampOf(5, 0, 500000000, 7),
      stampOf(9, 978307200, 0, 8),
  };
  int n = 0;
  for (const FileStamp& stamp : stamps) {
    Source s;
    s.stamp = stamp;
    s.provider = n % 2 ? Provider::claude : Provider::codex;
    s.malformed = n;
    if (n % 2) s.collectorVersion = 1;
    s.drafts.push_back(draftWithSample("codex:S:" + std::to_string(n), "s" + std::to_string(n), "10"));
    // Either half of a workplace may be missing.
    const std::string_view folder = n % 2 ? "/home/dana/work/é \"app\"" : "";
    if (n % 4 != 2) s.drafts.back().workplace = Workplace(folder, n % 4 < 2 ? "fix/tray" : "");
    ledger.sources["/logs/é/" + std::to_string(n++) + ".jsonl"] = s;
  }
  const std::string text = encodeLedger(ledger);
  auto decoded = decodeLedger(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(*decoded, ledger);
  EXPECT_EQ(encodeLedger(*decoded), text);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  EXPECT_FALSE(decoded->sources.begin()->second.collectorVersion.has_value());
}

TEST(Ledger, DecodingAcceptsAnyKeyOrderAndIgnoresUnknownKeys) {
  const std::string text =
      R"({"sources":{"/a.jsonl":{"extra":[1,{"x":null}],"malformed":2,"drafts":[],"provider":"claude",)"
      R"("stamp":{"inode":3,"modified":-1.5,"bytes":4},"collectorVersion":null}},"future":true,)"
      R"("collectorVersion":0,"schemaVersion":1})";
  auto ledger = decodeLedger(text);
  ASSERT_TRUE(ledger.ok()) << ledger.error().message;
  EXPECT_EQ(ledger->collectorVersion, 0);
  const Source& source = ledger->sources.at("/a.jsonl");
  EXPECT_EQ(source.stamp, (FileStamp{4, -1.5, 3}));
  EXPECT_EQ(source.provider, Provider::claude);
  EXPECT_EQ(source.malformed, 2);
  EXPECT_FALSE(source.collectorVersion.has_value());
}

TEST(Ledger, DecodingRejectsAnythingElse) {
  const std::string source =
      R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"codex","drafts":[],"malformed":0})";
  auto ledgerWith = [](const std::string& sourceText) {
    return R"({"schemaVersion":1,"collectorVersion":1,"sources":{"/a.jsonl":)" + sourceText + "}}";
  };
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"schemaVersion":1,"collectorVersion":1,"sources":{}} trailing)",
      R"({"schemaVersion":1,"collectorVersion":1})",
      R"({"schemaVersion":1,"sources":{}})",
      R"({"collectorVersion":1,"sources":{}})",
      R"({"schemaVersion":"1","collectorVersion":1,"sources":{}})",
      R"({"schemaVersion":1.5,"collectorVersion":1,"sources":{}})",
      R"({"schemaVersion":1,"collectorVersion":1,"sources":[]})",
      ledgerWith(R"({"stamp":{"bytes":1,"modified":2},"provider":"codex","drafts":[],"malformed":0})"),
      ledgerWith(R"({"stamp":{"bytes":-1,"modified":2,"inode":3},"provider":"codex","drafts":[],"malformed":0})"),
      ledgerWith(R"({"stamp":{"bytes":1,"modified":"2","inode":3},"provider":"codex","drafts":[],"malformed":0})"),
      ledgerWith(R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"gemini","drafts":[],"malformed":0})"),
      ledgerWith(R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"codex","drafts":[{}],"malformed":0})"),
      ledgerWith(R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"codex","drafts":[]})"),
      ledgerWith(R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"codex","drafts":[],"malformed":0,)"
                 R"("collectorVersion":"1"})"),
  };
  ASSERT_TRUE(decodeLedger(ledgerWith(source)).ok());
  for (const std::string& text : cases) {
    auto ledger = decodeLedger(text);
    ASSERT_FALSE(ledger.ok()) << text;
    EXPECT_EQ(ledger.error().code, ErrorCode::kDecoding) << text;
  }
}

TEST(Ledger, SavingFromTheLastTextKeepsUnchangedSourcesAndEncodesTheRest) {
  const std::string a =
      R"({"stamp":{"bytes":1,"modified":2,"inode":3},"provider":"codex","drafts":[],"malformed":0})";
  const std::string b =
      R"({"stamp":{"bytes":4,"modified":5,"inode":6},"provider":"claude","drafts":[],"malformed":1})";
  // Texts of the same two sources as other writers may leave them: spaced
  // out, with keys of a later version, with a path given twice (the last wins).
  const std::string texts[] = {
      R"({"schemaVersion":1,"collectorVersion":1,"sources":{"/a.jsonl":)" + a + R"(,"/b.jsonl":)" + b + "}}",
      "\n \t{ \"sources\" : {\n  \"/b.jsonl\" :\t" + b + " ,\n  \"/a.jsonl\":" + a +
          "\r\n }, \"schemaVersion\": 1, \"collectorVersion\": 1 }\n",
      R"({"schemaVersion":1,"collectorVersion":1,"sources":{"/a.jsonl":)" + b + R"(,"/a.jsonl":)" + a +
          R"(,"/b.jsonl":{"future":{"z":"\"}"},)" + b.substr(1) + "}}",
      R"({"schemaVersion":1,"collectorVersion":1,"sources":{"/a.jsonl":)" + a + R"(,"/b.jsonl":)" +
          b.substr(0, b.size() - 1) + R"(,"future":{"z":[{}]}}}})",
  };
  Source changed;
  changed.stamp = FileStamp{7, 8, 9};
  changed.drafts.push_back(draftWithSample("codex:S:1", "s1", "10"));
  const Changes changes{{"/a.jsonl", changed}, {"/c.jsonl", changed}};

  TempDir dir;
  for (const std::string& text : texts) {
    SourceSpans spans;
    auto ledger = decodeLedger(text, &spans);
    ASSERT_TRUE(ledger.ok()) << text << ": " << ledger.error().message;
    ASSERT_EQ(spans.size(), 2u) << text;
    const LedgerText last = lastText(dir, text, spans);

    // Nothing changed: the same ledger, and each source's text as it was.
    const std::string same = written(last, *ledger);
    EXPECT_EQ(decodeLedger(same).value(), *ledger) << text;
    const std::string bText = text.substr(spans.at("/b.jsonl").offset, spans.at("/b.jsonl").length);
    EXPECT_NE(same.find(bText), std::string::npos) << text;

    // One source replaced, one added, one forgotten: those are encoded anew.
    Ledger expected = *ledger;
    expected.sources["/a.jsonl"] = changed;
    expected.sources["/c.jsonl"] = changed;
    SourceSpans nextSpans;
    const std::string next = written(last, *ledger, changes, &nextSpans);
    SourceSpans decodedSpans;
    EXPECT_EQ(decodeLedger(next, &decodedSpans).value(), expected) << text;
    ASSERT_EQ(nextSpans.size(), 3u);
    for (const auto& [path, span] : decodedSpans) {
      EXPECT_EQ(nextSpans.at(path).offset, span.offset) << path;
      EXPECT_EQ(nextSpans.at(path).length, span.length) << path;
    }
    expected.sources["/b.jsonl"].malformed = 9;
    LedgerText nextText = lastText(dir, next, nextSpans);
    nextText.forget("/b.jsonl");
    EXPECT_EQ(decodeLedger(written(nextText, expected)).value(), expected) << text;
  }
}

// A source far larger than one piece, copied and encoded; and a last file
// edited in place, whose span no longer holds an object: that source is
// encoded from memory instead of copied.
TEST(Ledger, LargeSourcesGoOutInPiecesAndMovedTextIsEncodedAgain) {
  Ledger ledger;
  Source big;
  big.stamp = FileStamp{1, 2, 3};
  for (int i = 0; i < 30000; ++i) big.drafts.push_back(draftWithSample("codex:S:" + std::to_string(i), "s", "10"));
  ledger.sources["/big.jsonl"] = big;
  ledger.sources["/small.jsonl"].stamp = FileStamp{4, 5, 6};
  const std::string text = encodeLedger(ledger);
  ASSERT_GT(text.size(), 3u << 20);

  TempDir dir;
  SourceSpans spans;
  ASSERT_TRUE(decodeLedger(text, &spans).ok());
  EXPECT_EQ(written(lastText(dir, text, spans), ledger), text);

  // The same length, but one source's text was moved by one byte.
  for (const char* path : {"/big.jsonl", "/small.jsonl"}) {
    std::string edited = text;
    const TextSpan span = spans.at(path);
    edited.insert(span.offset, " ");
    edited.erase(span.offset + span.length, 1);
    EXPECT_EQ(written(lastText(dir, edited, spans), ledger), text) << path;
  }
}

// Linux paths are bytes. The file must stay UTF-8 JSON, and each path must
// come back as the bytes it was, so its log file is found again.
TEST(Ledger, PathsThatAreNotUtf8AreStoredEscapedAndReadBackAsTheirBytes) {
  const std::string latin1 = "/home/j\xFCrgen/.codex/sessions/rollout-\xE9t\xE9.jsonl";
  const std::string utf8 = "/home/j\xC3\xBCrgen/.codex/sessions/a.jsonl";
  Ledger ledger;
  for (const std::string& path : {latin1, utf8}) {
    Source s;
    s.stamp = FileStamp{1, 2, 3};
    // A raw id too, as a writer that did not escape it would leave it.
    s.drafts.push_back(draftWithSample("codex:\xE9t\xE9:t1", "s1", "10"));
    ledger.sources[path] = s;
  }
  const std::string text = encodeLedger(ledger);
  EXPECT_TRUE(simdjson::validate_utf8(text.data(), text.size()));
  EXPECT_NE(text.find("\"" + utf8 + "\""), std::string::npos);  // UTF-8 paths are written as they are
  EXPECT_NE(text.find("\"" + text::escapeBytes(latin1) + "\""), std::string::npos);

  SourceSpans spans;
  auto decoded = decodeLedger(text, &spans);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(sourceKeys(*decoded), sourceKeys(ledger));
  EXPECT_EQ(decoded->sources.at(latin1).drafts[0].id, "codex:" + text::escapeBytes("\xE9t\xE9") + ":t1");
  EXPECT_EQ(spans.count(latin1), 1u);
  TempDir dir;
  EXPECT_EQ(written(lastText(dir, text, spans), *decoded), text);
}

TEST(Ledger, ReadingTheFileSeparatesMissingUnknownAndBrokenLedgers) {
  TempDir dir;
  const auto url = dir.path() / "receipts.json";

  auto missing = ReceiptStore::readLedgerFile(url);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  struct Case {
    std::string content;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {R"({"schemaVersion":1,"collectorVersion":0,"sources":{}})", std::nullopt},
      {R"({"schemaVersion":2,"collectorVersion":1,"sources":{}})", ErrorCode::kUnsupportedSchema},
      {R"({"schemaVersion":0,"collectorVersion":1,"sources":{}})", ErrorCode::kUnsupportedSchema},
      {R"({"schemaVersion":1,"collectorVersion":1,"sources":{"x":1}})", ErrorCode::kDecoding},
      {"", ErrorCode::kDecoding},
  };
  for (const Case& c : cases) {
    writeFile(url, c.content);
    auto read = ReceiptStore::readLedgerFile(url);
    ASSERT_EQ(read.ok(), !c.error) << c.content;
    if (c.error) {
      EXPECT_EQ(read.error().code, *c.error) << c.content;
    } else {
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->collectorVersion, 0);
    }
  }

  // Earlier versions wrote a path that is not UTF-8 as raw bytes: such a
  // ledger reads as if it had been written escaped.
  writeFile(url, "{\"schemaVersion\":1,\"collectorVersion\":1,\"sources\":{\"/j\xFCrgen/a.jsonl\":"
                 "{\"stamp\":{\"bytes\":1,\"modified\":2,\"inode\":3},\"provider\":\"codex\",\"drafts\":[],\"malformed\":0}}}");
  auto raw = ReceiptStore::readLedgerFile(url);
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  EXPECT_EQ(sourceKeys(**raw), std::set<std::string>{"/j\xFCrgen/a.jsonl"});

  // A folder where the file should be is a read error, not a missing ledger.
  fs::remove(url);
  fs::create_directory(url);
  auto folder = ReceiptStore::readLedgerFile(url);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, ErrorCode::kPosix);
}

}  // namespace
}  // namespace tq
