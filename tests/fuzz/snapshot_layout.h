// Where the parts of a receipt snapshot file lie, found the way
// ReceiptSnapshot::open finds them, and the fix-up that gives a file the
// checksums it should have, so that fuzzed bytes get past the checks to the
// code behind them. The layout repeats that of
// core/receipts/receipt_snapshot.cpp (which keeps it private); fuzz_snapshot
// makes sure that a snapshot this program writes comes out of the fix-up
// unchanged, so a change of the format fails there first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/receipts/receipt_snapshot.h"

namespace tq::fuzz {

inline constexpr std::string_view kSnapshotMagic = "TQSNAP4\n";
inline constexpr uint64_t kSnapshotBlockSize = 256;

template <class T>
bool loadAt(std::string_view bytes, uint64_t at, T& out) {
  if (at > bytes.size() || bytes.size() - at < sizeof out) return false;
  std::memcpy(&out, bytes.data() + at, sizeof out);
  return true;
}

struct SnapshotLayout {
  std::string_view key;
  uint64_t headAt = 0;  // the head's checksum lies 8 bytes before it
  uint64_t headLength = 0;
  uint64_t bodyAt = 0;  // the body runs to the end of the file
};

// Magic, key, head length and head as open() reads them; none when the file
// is too short for them.
inline std::optional<SnapshotLayout> snapshotLayout(std::string_view file) {
  uint32_t keyLength;
  SnapshotLayout layout;
  if (!file.starts_with(kSnapshotMagic) || !loadAt(file, kSnapshotMagic.size(), keyLength)) return std::nullopt;
  const uint64_t keyAt = kSnapshotMagic.size() + 4;
  if (!loadAt(file, keyAt + keyLength, layout.headLength)) return std::nullopt;
  layout.key = file.substr(keyAt, keyLength);
  layout.headAt = keyAt + keyLength + 16;
  if (layout.headAt > file.size() || layout.headLength > file.size() - layout.headAt) return std::nullopt;
  layout.bodyAt = layout.headAt + layout.headLength;
  return layout;
}

// Gives every block of receipts that the head's index can place in the body
// its checksum, then the head its own; leaves anything it cannot place.
inline void fixSnapshotChecksums(std::string& file) {
  const std::optional<SnapshotLayout> layout = snapshotLayout(file);
  if (!layout) return;
  std::string_view head = std::string_view(file).substr(layout->headAt, layout->headLength);
  const std::string_view body = std::string_view(file).substr(layout->bodyAt);

  // The sources, the malformed count, the receipt count and the block size.
  uint64_t at = 0;
  uint32_t sources = 0, count = 0, blockSize = 0;
  bool placed = loadAt(head, at, sources);
  at += 4;
  for (uint32_t i = 0; placed && i < sources; ++i) {
    uint32_t pathLength;
    placed = loadAt(head, at, pathLength);
    at += 4 + uint64_t{pathLength} + 8 * 3 + 1;
  }
  placed = placed && loadAt(head, at + 8, count) && loadAt(head, at + 12, blockSize) &&
           blockSize == kSnapshotBlockSize;
  const uint64_t offsetsAt = at + 16 + 8 * uint64_t{count};
  const uint64_t sumsAt = offsetsAt + 8 * (uint64_t{count} + 1);
  const uint64_t blocks = (uint64_t{count} + kSnapshotBlockSize - 1) / kSnapshotBlockSize;
  for (uint64_t b = 0; placed && b < blocks; ++b) {
    uint64_t from, to, sum;
    const uint64_t end = std::min<uint64_t>((b + 1) * kSnapshotBlockSize, count);
    if (!loadAt(head, offsetsAt + 8 * b * kSnapshotBlockSize, from) || !loadAt(head, offsetsAt + 8 * end, to) ||
        !loadAt(head, sumsAt + 8 * b, sum) || from > to || to > body.size()) {
      continue;
    }
    sum = tq::ReceiptSnapshot::checksum(body.substr(from, to - from));
    std::memcpy(file.data() + layout->headAt + sumsAt + 8 * b, &sum, 8);
  }
  const uint64_t headSum = tq::ReceiptSnapshot::checksum(std::string_view(file).substr(layout->headAt, layout->headLength));
  std::memcpy(file.data() + layout->headAt - 8, &headSum, 8);
}

}  // namespace tq::fuzz
