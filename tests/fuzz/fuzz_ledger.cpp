// Ledger files from arbitrary bytes. Besides not crashing: a ledger that
// reads, written again and read, gives the same ledger and the same text;
// the file reader agrees with the text decoder on every text it can take as
// it stands; and a ledger written from the file it was read from, copying
// the text of the sources that stayed and encoding one that changed, reads
// back as that ledger with that change.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/receipts/ledger.h"
#include "core/receipts/ledger_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A folder of its own for one input's ledger file, gone with it (libFuzzer
// ends without running exit handlers).
struct ScratchFolder {
  std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/fuzz_ledger-XXXXXX");
    check(::mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void checkReadsAs(const std::string& text, const tq::Ledger& ledger) {
  auto read = tq::decodeLedger(text);
  check(read.ok() && *read == ledger);
}

// The ledger encoded reads back as it was and encodes to the same text.
void checkRoundTrip(const tq::Ledger& ledger) {
  const std::string text = tq::encodeLedger(ledger);
  checkReadsAs(text, ledger);
  check(tq::encodeLedger(*tq::decodeLedger(text)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  tq::SourceSpans spans;
  auto decoded = tq::decodeLedger(bytes, &spans);
  if (decoded.ok()) {
    checkRoundTrip(*decoded);
    for (const auto& [path, span] : spans) {
      check(decoded->sources.contains(path));
      check(span.offset + span.length <= size && span.length >= 2);
      check(bytes[span.offset] == '{' && bytes[span.offset + span.length - 1] == '}');
    }
  } else {
    check(spans.empty());
  }

  const ScratchFolder folder;
  const std::filesystem::path path = folder.path / "receipts.json";
  writeFile(path, bytes);
  tq::LedgerText text;
  tq::LedgerVersion version;
  auto read = tq::LedgerFile(path).read(&text, &version);
  // A text the decoder takes as it stands, the file reader takes too.
  if (decoded.ok() && decoded->schemaVersion == tq::kLedgerSchemaVersion &&
      simdjson::validate_utf8(bytes.data(), bytes.size())) {
    check(read.ok() && read->has_value() && **read == *decoded);
  }
  if (!read.ok()) return 0;
  check(read->has_value());
  const tq::Ledger& ledger = **read;
  checkRoundTrip(ledger);

  // Written from the file: every source copied as it stands.
  std::string copied;
  auto written = text.write(ledger, {}, tq::appendingTo(copied));
  check(written.ok());
  checkReadsAs(copied, ledger);
  for (const auto& [p, span] : *written) {
    check(span.offset + span.length <= copied.size() && copied[span.offset] == '{');
  }

  // The same with the middle source changed and a new one added.
  std::map<std::string, tq::Source, std::less<>> changes;
  if (!ledger.sources.empty()) {
    auto middle = std::next(ledger.sources.begin(), static_cast<long>(ledger.sources.size() / 2));
    tq::Source changed = middle->second;
    changed.malformed = changed.malformed == 0 ? 1 : 0;
    changes.emplace(middle->first, changed);
  }
  changes.emplace("/new.jsonl", tq::Source{});
  tq::Ledger expected = ledger;
  for (const auto& [p, source] : changes) expected.sources.insert_or_assign(p, source);
  std::string merged;
  check(text.write(ledger, changes, tq::appendingTo(merged)).ok());
  checkReadsAs(merged, expected);
  return 0;
}
