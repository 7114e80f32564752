// Receipt snapshots from arbitrary bytes: the first byte says whether the
// rest is the file as it is (even) or with its checksums fixed up (odd),
// which lets the fuzzer past the checks to the index and the receipts. The
// snapshot is opened with the key it holds. Besides not crashing: the
// receipts written again are the very body they were read from, a date
// window's receipts are some of the whole list's in its order, and written
// again, the window gives exactly those dated in it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/receipts/receipt_snapshot.h"
#include "tests/fuzz/snapshot_layout.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Receipts that set every field, over more than one block.
std::vector<tq::Receipt> sampleReceipts() {
  std::vector<tq::Receipt> receipts;
  for (int i = 0; i < 300; ++i) {
    tq::Receipt& r = receipts.emplace_back();
    r.id = "claude:s:" + std::to_string(i);
    r.provider = i % 2 ? tq::Provider::claude : tq::Provider::codex;
    r.sessionID = "s";
    if (i % 4) r.workplace = tq::Workplace("/home/dana/work/app", i % 4 == 1 ? "main" : "");
    r.date = 787414992.806 - 3600.0 * i;
    if (i % 3) r.prompt = "prompt " + std::to_string(i);
    tq::ModelUsage& m = r.models.emplace_back();
    m.model = "gpt-5.1-codex-max";
    m.tokens = tq::Tokens{i, 2, 3, 4, 1};
    m.equivalentUSD = *tq::Decimal::parse("0.0125");
    m.rateVersion = "2026-12-01";
    m.tokenCountInferred = i % 2 == 0;
    if (i % 5 == 0) r.quotaChange = tq::QuotaChange{300, 0.5};
    if (i % 7 == 0) r.repeatedInputEstimate = tq::InputEstimate{"gpt-5.1-codex-max", 100, tq::Decimal(1)};
  }
  return receipts;
}

// A file of this process's own at a path open() can take. A real file, not
// a memfd: /proc/self/fd/N is a symbolic link, which the snapshot reader
// refuses to follow. Removed when the process ends normally (a replay).
struct ScratchFile {
  std::string path = makePath();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);

  static std::string makePath() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/fuzz_snapshot.XXXXXX";
    const int made = ::mkstemp(name.data());
    check(made >= 0);
    ::close(made);
    static std::string removed;
    removed = name;
    std::atexit([] { ::unlink(removed.c_str()); });
    return name;
  }

  void write(std::string_view bytes) const {
    check(::ftruncate(fd, 0) == 0);
    check(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
};

// The fix-up knows the format this program writes: a real snapshot comes
// out of it unchanged, and one with a changed receipt opens and reads.
bool fixUpKnowsFormat(const ScratchFile& memory) {
  tq::Ledger ledger;
  ledger.sources["/a.jsonl"].stamp = tq::FileStamp{1, 2.5, 3};
  ledger.sources["/b.jsonl"].malformed = 4;
  const std::string real = tq::ReceiptSnapshot::encode("key", ledger, sampleReceipts());
  std::string fixed = real;
  tq::fuzz::fixSnapshotChecksums(fixed);
  if (fixed != real) return false;
  fixed.back() ^= 1;  // the last receipt's last flag
  tq::fuzz::fixSnapshotChecksums(fixed);
  memory.write(fixed);
  auto snapshot = tq::ReceiptSnapshot::open(memory.path, "key");
  auto receipts = snapshot ? snapshot->receipts(std::nullopt) : std::nullopt;
  return receipts && receipts->size() == 300 && receipts->back().incomplete;
}

std::string_view bodyOf(std::string_view file) { return file.substr(tq::fuzz::snapshotLayout(file)->bodyAt); }

// One receipt as the body holds it.
std::string encoded(const tq::Receipt& receipt) {
  return std::string(bodyOf(tq::ReceiptSnapshot::encode("", tq::Ledger(), {receipt})));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile memory;
  static const bool known = fixUpKnowsFormat(memory);
  if (!known) {
    std::fputs("fuzz_snapshot: the checksum fix-up no longer matches the snapshot format\n", stderr);
    std::abort();
  }
  if (size == 0) return 0;
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2) tq::fuzz::fixSnapshotChecksums(file);
  const auto layout = tq::fuzz::snapshotLayout(file);
  const std::string key(layout ? layout->key : std::string_view());
  memory.write(file);

  const std::optional<tq::ReceiptSnapshot> snapshot = tq::ReceiptSnapshot::open(memory.path, key);
  if (!snapshot) return 0;
  check(layout.has_value());
  static_cast<void>(snapshot->source("/a.jsonl"));
  const std::optional<std::vector<tq::Receipt>> all = snapshot->receipts(std::nullopt);
  const tq::ReceiptWindow day{787414992.806 - 86400 * (size % 5), 787414992.806 - 86400 * (size % 5) + 86400};
  const std::optional<std::vector<tq::Receipt>> some = snapshot->receipts(day);
  if (!all) return 0;

  // Written again, the receipts are the body they came from.
  const std::string again = tq::ReceiptSnapshot::encode(key, tq::Ledger(), *all);
  check(bodyOf(again) == bodyOf(file));

  // A window's receipts are some of the whole list's, in its order. (The
  // reader goes by the date index, which a file with fixed-up checksums may
  // have at odds with the receipts' own dates.)
  check(some.has_value());
  size_t next = 0;
  for (const tq::Receipt& r : *some) {
    const std::string one = encoded(r);
    while (next < all->size() && encoded((*all)[next]) != one) ++next;
    check(next++ < all->size());
  }
  // From the snapshot this program writes, they are exactly those dated in it.
  memory.write(again);
  const auto rewritten = tq::ReceiptSnapshot::open(memory.path, key);
  check(rewritten.has_value());
  const auto fromRewritten = rewritten->receipts(day);
  std::vector<tq::Receipt> inWindow;
  for (const tq::Receipt& r : *all) {
    if (day.contains(r.date)) inWindow.push_back(r);
  }
  check(fromRewritten && bodyOf(tq::ReceiptSnapshot::encode(key, tq::Ledger(), *fromRewritten)) ==
                             bodyOf(tq::ReceiptSnapshot::encode(key, tq::Ledger(), inWindow)));
  return 0;
}
