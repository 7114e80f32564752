#include "core/receipts/receipt_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

// Implementation details. Layout: the magic "TQSNAP4\n"; the key (a u32
// length and its bytes); the head's length and checksum (u64 each); the head;
// the body. The head holds the sources in path order (path, stamp, whether
// current), the sum of malformed lines, the receipt count, the block size,
// every receipt's date, every receipt's offset in the body (and the body's
// length after the last), and a checksum per block of receipts. The body
// holds the receipts field by field. Integers are stored as this machine
// stores them, doubles by their bits; a string is a u32 length and its bytes;
// an optional is a presence byte and then its value. Reading a day checks
// the head and only the blocks that hold that day's receipts.

namespace tq {

namespace {

constexpr std::string_view kMagic = "TQSNAP4\n";
// Receipts per checksummed block: a day's receipts span one or two blocks.
constexpr uint32_t kBlockSize = 256;

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void i64(int64_t v) { raw(&v, 8); }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  template <class Text>  // an optional text: std::optional, SharedText or OptionalText
  void optStr(const Text& s) {
    boolean(s.has_value());
    if (s) str(*s);
  }
  void decimal(const Decimal& d) {
    const Decimal::Parts p = d.parts();
    u64(p.mantissaLow);
    u64(p.mantissaHigh);
    i64(p.exponent);
    boolean(p.negative);
  }
  void optBool(const std::optional<bool>& b) { u8(!b ? 0 : *b ? 2 : 1); }

  std::string& bytes() { return out_; }
  const std::string& bytes() const { return out_; }

 private:
  void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Reads what Writer wrote; after the first read past the end or of a value
// no writer gives, every read fails and ok() is false.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == in_.size(); }
  size_t position() const { return pos_; }

  uint8_t u8() {
    uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  bool boolean() {
    const uint8_t v = u8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(&v, 4);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    raw(&v, 8);
    return v;
  }
  int64_t i64() {
    int64_t v = 0;
    raw(&v, 8);
    return v;
  }
  double f64() { return std::bit_cast<double>(u64()); }
  std::string_view view() {
    const uint32_t n = u32();
    if (!ok_ || n > in_.size() - pos_) {
      ok_ = false;
      return {};
    }
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  std::string str() { return std::string(view()); }
  std::optional<std::string_view> optView() {
    if (!boolean()) return std::nullopt;
    return view();
  }
  Decimal decimal() {
    Decimal::Parts p;
    p.mantissaLow = u64();
    p.mantissaHigh = u64();
    const int64_t exponent = i64();
    p.exponent = static_cast<int32_t>(exponent);
    p.negative = boolean();
    auto d = Decimal::fromParts(p);
    if (!d || exponent != p.exponent) {
      ok_ = false;
      return Decimal();
    }
    return *d;
  }
  std::optional<bool> optBool() {
    const uint8_t v = u8();
    if (v > 2) ok_ = false;
    if (v == 0) return std::nullopt;
    return v == 2;
  }
  // A count of items that each take at least `minBytes`: never more than
  // the rest could hold, so a damaged count cannot make us allocate wildly.
  uint32_t count(size_t minBytes) {
    const uint32_t n = u32();
    if (ok_ && n > (in_.size() - pos_) / minBytes) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  void raw(void* p, size_t n) {
    if (!ok_ || n > in_.size() - pos_) {
      ok_ = false;
      return;
    }
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }

  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

template <class Enum>
bool readEnum(Reader& r, Enum& out, size_t cases) {
  const uint8_t v = r.u8();
  if (v >= cases) return false;
  out = static_cast<Enum>(v);
  return true;
}

void writeReceipt(Writer& w, const Receipt& r) {
  w.str(r.id);
  w.u8(static_cast<uint8_t>(r.provider));
  w.str(r.sessionID);
  w.str(r.workplace.folder());  // empty: not known
  w.str(r.workplace.branch());
  w.f64(r.date);
  w.optStr(r.prompt);
  w.u32(static_cast<uint32_t>(r.models.size()));
  for (const ModelUsage& m : r.models) {
    w.optStr(m.model);
    w.i64(m.tokens.input);
    w.i64(m.tokens.cacheRead);
    w.i64(m.tokens.cacheWrite);
    w.i64(m.tokens.output);
    w.i64(m.tokens.reasoning);
    w.boolean(m.estimated);
    w.boolean(m.priceEstimated);
    w.boolean(m.equivalentUSD.has_value());
    if (m.equivalentUSD) w.decimal(*m.equivalentUSD);
    w.optStr(m.rateVersion);
    w.optBool(m.tokenCountInferred);
    w.optBool(m.promptAttributionEstimated);
  }
  w.u8(static_cast<uint8_t>(r.billing));
  w.u8(static_cast<uint8_t>(r.billingEvidence));
  w.boolean(r.quotaChange.has_value());
  if (r.quotaChange) {
    w.i64(r.quotaChange->windowMinutes);
    w.f64(r.quotaChange->percentagePoints);
  }
  w.boolean(r.repeatedInputEstimate.has_value());
  if (r.repeatedInputEstimate) {
    w.str(r.repeatedInputEstimate->model);
    w.i64(r.repeatedInputEstimate->tokens);
    w.decimal(r.repeatedInputEstimate->equivalentUSD);
  }
  w.boolean(r.approximateAttribution);
  w.boolean(r.incomplete);
}

// A text `previous` also has is shared with it rather than made anew: the
// neighbours of a receipt are mostly of its session, folder and models.
void readShared(std::optional<std::string_view> text, const SharedText* previous, SharedText& out) {
  if (!text) return out.reset();
  if (previous && *previous && **previous == *text) {
    out = *previous;
  } else {
    out = SharedText(*text);
  }
}

// `previous`: the receipt read just before, if any.
bool readReceipt(Reader& rd, Receipt& r, const Receipt* previous) {
  r.id = CompactText(rd.view());
  if (!readEnum(rd, r.provider, kAllProviders.size())) return false;
  const std::string_view session = rd.view();
  r.sessionID = previous && previous->sessionID == session ? previous->sessionID : RepeatedText(session);
  const std::string_view folder = rd.view();
  const std::string_view branch = rd.view();
  if (previous && previous->workplace.folder() == folder && previous->workplace.branch() == branch) {
    r.workplace = previous->workplace;
  } else {
    r.workplace = Workplace(folder, branch);
  }
  r.date = rd.f64();
  if (const std::optional<std::string_view> prompt = rd.optView()) r.prompt = OptionalText(*prompt);
  const uint32_t models = rd.count(8 * 5);
  r.models.resize(models);
  for (size_t i = 0; i < models; ++i) {
    ModelUsage& m = r.models[i];
    const ModelUsage* before = previous && i < previous->models.size() ? &previous->models[i] : nullptr;
    readShared(rd.optView(), before ? &before->model : nullptr, m.model);
    m.tokens.input = rd.i64();
    m.tokens.cacheRead = rd.i64();
    m.tokens.cacheWrite = rd.i64();
    m.tokens.output = rd.i64();
    m.tokens.reasoning = rd.i64();
    m.estimated = rd.boolean();
    m.priceEstimated = rd.boolean();
    if (rd.boolean()) m.equivalentUSD = rd.decimal();
    readShared(rd.optView(), before ? &before->rateVersion : nullptr, m.rateVersion);
    m.tokenCountInferred = rd.optBool();
    m.promptAttributionEstimated = rd.optBool();
    if (!rd.ok()) return false;
  }
  if (!readEnum(rd, r.billing, kAllBillings.size())) return false;
  if (!readEnum(rd, r.billingEvidence, 2)) return false;
  if (rd.boolean()) r.quotaChange = QuotaChange{rd.i64(), rd.f64()};
  if (rd.boolean()) {
    InputEstimate e;
    e.model = rd.str();
    e.tokens = rd.i64();
    e.equivalentUSD = rd.decimal();
    r.repeatedInputEstimate = std::move(e);
  }
  r.approximateAttribution = rd.boolean();
  r.incomplete = rd.boolean();
  return rd.ok();
}

// Everything of the price tables that can change a receipt, hashed.
uint64_t pricingDigest(const Pricing& pricing) {
  Writer w;
  auto optDecimal = [&](const std::optional<Decimal>& d) {
    w.boolean(d.has_value());
    if (d) w.decimal(*d);
  };
  auto writeTable = [&](const std::string& version, const PriceTable& table) {
    w.str(version);
    w.u32(static_cast<uint32_t>(table.rates.size()));
    for (const PriceTable::Rate& rate : table.rates) {
      w.u8(static_cast<uint8_t>(rate.provider));
      w.u32(static_cast<uint32_t>(rate.models.size()));
      for (const std::string& model : rate.models) w.str(model);
      w.decimal(rate.input);
      optDecimal(rate.cacheRead);
      optDecimal(rate.cacheWrite);
      optDecimal(rate.hourCacheWrite);
      w.decimal(rate.output);
      w.boolean(rate.largeInputThreshold.has_value());
      w.i64(rate.largeInputThreshold.value_or(0));
      optDecimal(rate.largeInputMultiplier);
      optDecimal(rate.largeOutputMultiplier);
      w.optBool(rate.cacheDurationAffectsPrice);
    }
  };
  w.str(pricing.currentVersion());
  for (const auto& [version, table] : pricing.tables()) writeTable(version, table);
  // The user's tables price what the shipped ones leave out: a snapshot
  // made before one was added, changed or removed is stale.
  w.u32(static_cast<uint32_t>(pricing.userTables().size()));
  for (const PriceTable& table : pricing.userTables()) writeTable(table.version, table);
  return ReceiptSnapshot::checksum(w.bytes());
}

// This program's file: a rebuilt or upgraded program may reconcile
// differently, so it never takes the snapshot of another build as its own.
const std::optional<std::string>& programIdentity() {
  static const std::optional<std::string> identity = []() -> std::optional<std::string> {
    struct stat st;
    if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
    Writer w;
    w.u64(static_cast<uint64_t>(st.st_dev));
    w.u64(static_cast<uint64_t>(st.st_ino));
    w.u64(static_cast<uint64_t>(st.st_size));
    w.i64(st.st_mtim.tv_sec);
    w.i64(st.st_mtim.tv_nsec);
    return std::move(w.bytes());
  }();
  return identity;
}

void writeVersion(Writer& w, const std::optional<FileVersion>& v) {
  w.boolean(v.has_value());
  if (!v) return;
  w.u64(v->device);
  w.u64(v->inode);
  w.u64(v->bytes);
  w.i64(v->modifiedNanoseconds);
  w.i64(v->changedNanoseconds);
}


// Reads exactly `n` bytes at `at`.
bool readAt(int fd, char* into, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t got = ::pread(fd, into, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

template <class T>
T load(const std::string& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

uint64_t ReceiptSnapshot::checksum(std::string_view bytes) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

struct ReceiptSnapshot::File {
  int fd = -1;
  std::string head;
  std::vector<std::pair<std::string_view, Source>> sources;  // views into `head`, in path order
  uint32_t receiptCount = 0;
  size_t datesAt = 0;    // in `head`
  size_t offsetsAt = 0;  // in `head`
  size_t sumsAt = 0;     // in `head`
  uint64_t bodyAt = 0;   // in the file
  uint64_t bodyLength = 0;

  ~File() {
    if (fd >= 0) ::close(fd);
  }
  double date(size_t i) const { return load<double>(head, datesAt + 8 * i); }
  uint64_t offset(size_t i) const { return load<uint64_t>(head, offsetsAt + 8 * i); }
  uint64_t blockSum(size_t b) const { return load<uint64_t>(head, sumsAt + 8 * b); }
};

std::optional<std::string> ReceiptSnapshot::key(const LedgerVersion& version, const Pricing& pricing) {
  if (!programIdentity()) return std::nullopt;
  Writer w;
  writeVersion(w, version.file);
  writeVersion(w, version.journal);
  w.u64(pricingDigest(pricing));
  w.str(*programIdentity());
  return std::move(w.bytes());
}

std::string ReceiptSnapshot::encode(std::string_view key, const Ledger& ledger, const std::vector<Receipt>& receipts) {
  std::string content;
  // A string takes every piece: nothing can fail.
  static_cast<void>(write(key, ledger, receipts, appendingTo(content)));
  return content;
}

namespace {

// Receipts [first, end) as the body will hold them: how many bytes they
// take, where each starts (counted from the first) and the checksum of
// each block, `first` starting a block. The bytes themselves are not kept:
// the body is encoded again as it is written, so a snapshot of a million
// receipts never holds their text.
struct BodyPart {
  uint64_t bytes = 0;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sums;
};

BodyPart measurePart(const std::vector<Receipt>& receipts, size_t first, size_t end) {
  BodyPart part;
  part.offsets.reserve(end - first);
  Writer block;
  for (size_t from = first; from < end; from += kBlockSize) {
    block.bytes().clear();
    const size_t to = std::min(end, from + kBlockSize);
    for (size_t i = from; i < to; ++i) {
      part.offsets.push_back(part.bytes + block.bytes().size());
      writeReceipt(block, receipts[i]);
    }
    part.sums.push_back(ReceiptSnapshot::checksum(block.bytes()));
    part.bytes += block.bytes().size();
  }
  return part;
}

}  // namespace

struct ReceiptSnapshot::Body {
  const std::vector<Receipt>* receipts = nullptr;  // what it was made of
  std::vector<BodyPart> parts;
};

std::shared_ptr<const ReceiptSnapshot::Body> ReceiptSnapshot::encodeBody(const std::vector<Receipt>& receipts) {
  // A large body is measured in two halves side by side, split at a block.
  const size_t n = receipts.size();
  const size_t half = n >= 16 * kBlockSize ? n / 2 / kBlockSize * kBlockSize : n;
  std::future<BodyPart> later;
  if (half < n) later = std::async(std::launch::async, measurePart, std::cref(receipts), half, n);
  auto body = std::make_shared<Body>();
  body->receipts = &receipts;
  body->parts.push_back(measurePart(receipts, 0, half));
  if (later.valid()) body->parts.push_back(later.get());
  return body;
}

Status ReceiptSnapshot::write(std::string_view key, const Ledger& ledger, const std::vector<Receipt>& receipts,
                              const TextOutput& out, const Body* made) {
  std::shared_ptr<const Body> encoded;
  if (!made || made->receipts != &receipts) {
    encoded = encodeBody(receipts);
    made = encoded.get();
  }
  const std::vector<BodyPart>& body = made->parts;
  const size_t n = receipts.size();

  Writer head;
  head.u32(static_cast<uint32_t>(ledger.sources.size()));
  int64_t malformed = 0;
  for (const auto& [path, source] : ledger.sources) {
    head.str(path);
    head.u64(source.stamp.bytes);
    head.f64(source.stamp.modified);
    head.u64(source.stamp.inode);
    head.boolean(source.collectorVersion.value_or(ledger.collectorVersion) == kCollectorVersion);
    malformed += source.malformed;
  }
  head.i64(malformed);
  head.u32(static_cast<uint32_t>(n));
  head.u32(kBlockSize);
  for (const Receipt& r : receipts) head.f64(r.date);
  uint64_t start = 0;
  for (const BodyPart& part : body) {
    for (uint64_t offset : part.offsets) head.u64(start + offset);
    start += part.bytes;
  }
  head.u64(start);
  for (const BodyPart& part : body) {
    for (uint64_t sum : part.sums) head.u64(sum);
  }

  Writer file;
  file.bytes().append(kMagic);
  file.str(key);
  file.u64(head.bytes().size());
  file.u64(checksum(head.bytes()));
  for (const std::string* part : {&file.bytes(), &head.bytes()}) {
    Status written = out(*part);
    if (!written.ok()) return written;
  }
  // The receipts again, in pieces of about a megabyte, to the very bytes
  // the index was made of.
  constexpr size_t kPieceBytes = 1u << 20;
  Writer piece;
  uint64_t bodyBytes = 0;
  for (size_t i = 0; i < n; ++i) {
    writeReceipt(piece, receipts[i]);
    if (piece.bytes().size() < kPieceBytes && i + 1 < n) continue;
    bodyBytes += piece.bytes().size();
    Status written = out(piece.bytes());
    if (!written.ok()) return written;
    piece.bytes().clear();
  }
  if (bodyBytes != start) return Error{ErrorCode::kWriteFailed, "snapshot body differs from its index", 0};
  return okStatus();
}

std::shared_ptr<ReceiptSnapshot::File> ReceiptSnapshot::openFile(const std::filesystem::path& path) {
  auto file = std::make_shared<File>();
  // A link at the snapshot's name is not this program's: never read through.
  file->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (file->fd < 0) return nullptr;
  return file;
}

std::optional<ReceiptSnapshot> ReceiptSnapshot::open(const std::filesystem::path& path, std::string_view key) {
  std::shared_ptr<File> file = openFile(path);
  if (!file) return std::nullopt;
  return readOpened(std::move(file), key);
}

std::optional<ReceiptSnapshot> ReceiptSnapshot::readOpened(std::shared_ptr<File> file, std::string_view key) {
  struct stat st;
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  // The key first: a stale snapshot is not worth reading on.
  const size_t keyEnd = kMagic.size() + 4 + key.size();
  std::string start(keyEnd + 16, '\0');
  if (size < start.size() || !readAt(file->fd, start.data(), start.size(), 0)) return std::nullopt;
  if (std::string_view(start).substr(0, kMagic.size()) != kMagic) return std::nullopt;
  if (load<uint32_t>(start, kMagic.size()) != key.size() || std::string_view(start).substr(kMagic.size() + 4, key.size()) != key) {
    return std::nullopt;
  }
  const uint64_t headLength = load<uint64_t>(start, keyEnd);
  const uint64_t headSum = load<uint64_t>(start, keyEnd + 8);
  if (headLength > size - start.size()) return std::nullopt;
  file->head.resize(headLength);
  if (!readAt(file->fd, file->head.data(), headLength, start.size()) || checksum(file->head) != headSum) {
    return std::nullopt;
  }
  file->bodyAt = start.size() + headLength;
  file->bodyLength = size - file->bodyAt;

  ReceiptSnapshot snapshot;
  Reader r(file->head);
  const uint32_t sources = r.count(4 + 8 * 3 + 1);
  file->sources.reserve(sources);
  for (uint32_t i = 0; i < sources && r.ok(); ++i) {
    std::string_view sourcePath = r.view();
    Source s;
    s.stamp.bytes = r.u64();
    s.stamp.modified = r.f64();
    s.stamp.inode = r.u64();
    s.current = r.boolean();
    if (!file->sources.empty() && !(file->sources.back().first < sourcePath)) return std::nullopt;
    file->sources.emplace_back(sourcePath, s);
  }
  snapshot.malformedLines_ = r.i64();
  file->receiptCount = r.count(8 + 8);
  const uint32_t blockSize = r.u32();
  if (!r.ok() || blockSize != kBlockSize) return std::nullopt;
  const size_t blocks = (file->receiptCount + kBlockSize - 1) / kBlockSize;
  file->datesAt = r.position();
  file->offsetsAt = file->datesAt + 8 * size_t{file->receiptCount};
  file->sumsAt = file->offsetsAt + 8 * (size_t{file->receiptCount} + 1);
  if (file->sumsAt + 8 * blocks != file->head.size()) return std::nullopt;
  for (size_t i = 0; i < file->receiptCount; ++i) {
    if (file->offset(i) > file->offset(i + 1)) return std::nullopt;
  }
  if (file->offset(0) != 0 || file->offset(file->receiptCount) != file->bodyLength) return std::nullopt;
  snapshot.file_ = std::move(file);
  return snapshot;
}

std::optional<ReceiptSnapshot> ReceiptSnapshot::openAnyVersion(const std::filesystem::path& path,
                                                               const Pricing& pricing) {
  // The key ends with what does not depend on the ledger: the price tables'
  // digest and the program (see key()).
  const std::optional<std::string> anyKey = key(LedgerVersion{}, pricing);
  if (!anyKey) return std::nullopt;
  const size_t tailLength = 8 + 4 + programIdentity()->size();
  const std::string_view tail = std::string_view(*anyKey).substr(anyKey->size() - tailLength);
  std::shared_ptr<File> file = openFile(path);
  if (!file) return std::nullopt;
  std::string start(kMagic.size() + 4, '\0');
  if (!readAt(file->fd, start.data(), start.size(), 0) || std::string_view(start).substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const uint32_t keyLength = load<uint32_t>(start, kMagic.size());
  if (keyLength < tailLength || keyLength > 4096) return std::nullopt;
  std::string stored(keyLength, '\0');
  if (!readAt(file->fd, stored.data(), stored.size(), start.size())) return std::nullopt;
  if (std::string_view(stored).substr(keyLength - tailLength) != tail) return std::nullopt;
  return readOpened(std::move(file), stored);
}

std::optional<ReceiptSnapshot::Source> ReceiptSnapshot::source(std::string_view path) const {
  const auto& sources = file_->sources;
  auto it = std::lower_bound(sources.begin(), sources.end(), path,
                             [](const auto& entry, std::string_view p) { return entry.first < p; });
  if (it == sources.end() || it->first != path) return std::nullopt;
  return it->second;
}

std::optional<std::vector<Receipt>> ReceiptSnapshot::receipts(const std::optional<ReceiptWindow>& window) const {
  const File& f = *file_;
  std::vector<uint32_t> wanted;
  for (uint32_t i = 0; i < f.receiptCount; ++i) {
    if (!window || window->contains(f.date(i))) wanted.push_back(i);
  }
  std::vector<Receipt> out(wanted.size());
  if (wanted.empty()) return out;
  // The whole blocks that hold them, read at once and checked block by block.
  const size_t firstBlock = wanted.front() / kBlockSize;
  const size_t endBlock = wanted.back() / kBlockSize + 1;
  const uint64_t begin = f.offset(firstBlock * kBlockSize);
  const uint64_t end = f.offset(std::min<size_t>(endBlock * kBlockSize, f.receiptCount));
  // Read into memory left as it comes: filling megabytes with zeros first
  // costs as much as the read.
  const size_t length = end - begin;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(length);
  if (!readAt(f.fd, buffer.get(), length, f.bodyAt + begin)) return std::nullopt;
  const std::string_view bytes(buffer.get(), length);
  for (size_t b = firstBlock; b < endBlock; ++b) {
    const uint64_t from = f.offset(b * kBlockSize);
    const uint64_t to = f.offset(std::min<size_t>((b + 1) * kBlockSize, f.receiptCount));
    if (checksum(bytes.substr(from - begin, to - from)) != f.blockSum(b)) return std::nullopt;
  }
  for (size_t k = 0; k < wanted.size(); ++k) {
    const uint64_t from = f.offset(wanted[k]);
    Reader r(bytes.substr(from - begin, f.offset(wanted[k] + 1) - from));
    if (!readReceipt(r, out[k], k > 0 ? &out[k - 1] : nullptr) || !r.atEnd()) return std::nullopt;
  }
  return out;
}

}  // namespace tq
