/*
 * Opens real files in a temporary folder through openTranscript, some of them compressed and read
 * with the help of the zstd program. Each opened source is drained by linesOf, which turns a read
 * failure into a last marker line, so success and failure can both be checked on a plain list.
 * Both tests end by checking that no child process outlives the sources.
 */
#include "core/receipts/transcript_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace testing_store;

// Every line of a source, or "<failed: message>" at a failure.
std::vector<std::string> linesOf(ByteSource& source) {
  LineReader reader(source);
  std::vector<std::string> out;
  std::string_view line;
  bool overlong;
  while (reader.next(line, overlong)) out.emplace_back(line);
  // The loop ends on a failure as well as at the end of the log, so only the state tells a
  // complete log from a broken one.
  if (reader.state() == LineReader::State::failed) out.push_back("<failed: " + reader.error()->message + ">");
  return out;
}

TEST(TranscriptReader, ReadsPlainAndCompressedLogsAndReadsThemAgainOnRestart) {
  TempDir dir;
  const fs::path plain = dir.path() / "a.jsonl";
  writeFile(plain, "one\ntwo\n");
  writeFile(dir.path() / "b.jsonl", "three\n");
  compress(dir.path() / "b.jsonl");
  const std::vector<std::pair<std::string, bool>> files = {{plain.string(), false},
                                                           {(dir.path() / "b.jsonl.zst").string(), true}};
  for (const auto& [path, compressed] : files) {
    auto source = openTranscript(path, compressed, std::string(kZstd), std::nullopt);
    ASSERT_TRUE(source.ok()) << source.error().message;
    const std::vector<std::string> first = linesOf(**source);
    const std::vector<std::string> expected =
        compressed ? std::vector<std::string>{"three"} : std::vector<std::string>{"one", "two"};
    EXPECT_EQ(first, expected);
    // The first pass drained the source, so without a real rewind the second list would come back
    // empty.
    ASSERT_TRUE((*source)->restart().ok());
    EXPECT_EQ(linesOf(**source), first);
  }
  // Checked outside the loop because each source lives until its iteration ends.
  EXPECT_TRUE(childProcesses().empty());
}

TEST(TranscriptReader, OnlyRegularFilesAreOpenedAndBrokenStreamsFail) {
  TempDir dir;
  writeFile(dir.path() / "real.jsonl", "x\n");
  // The target is a readable regular file, so a refusal can only be due to the link itself.
  fs::create_symlink(dir.path() / "real.jsonl", dir.path() / "link.jsonl");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.jsonl");
  for (const char* name : {"link.jsonl", "fifo.jsonl", "folder.jsonl", "missing.jsonl"}) {
    for (bool compressed : {false, true}) {
      auto source = openTranscript((dir.path() / name).string(), compressed, std::string(kZstd), std::nullopt);
      EXPECT_FALSE(source.ok()) << name << (compressed ? " compressed" : "");
    }
  }
  // Without zstd a compressed log cannot be read at all.
  EXPECT_FALSE(openTranscript((dir.path() / "real.jsonl").string(), true, std::nullopt, std::nullopt).ok());

  // zstd that gives up part way: what came before is no whole log.
  writeFile(dir.path() / "bad.jsonl.zst", "not zstd data\n");
  auto bad = openTranscript((dir.path() / "bad.jsonl.zst").string(), true, std::string(kZstd), std::nullopt);
  // Opening succeeds because the file is regular; the bad content shows only once lines are read.
  ASSERT_TRUE(bad.ok());
  const std::vector<std::string> lines = linesOf(**bad);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("zstd exited with status"), std::string::npos) << lines.back();
  bad = Error::decoding("gone");  // the source and its child end here
  EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
}  // namespace tq
