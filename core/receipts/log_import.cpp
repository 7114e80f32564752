#include "core/receipts/log_import.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logs/claude_transcript.h"
#include "core/logs/codex_transcript.h"
#include "core/receipts/log_watch.h"
#include "core/receipts/transcript_reader.h"
#include "core/support/free_memory.h"
#include "core/support/text.h"

namespace tq {

namespace {

// How many zstd children may run ahead of the files being parsed: starting
// one costs milliseconds, so several start while earlier files parse.
constexpr size_t kDecompressionsAhead = 8;
// How many results the applying thread lets pile up before it wakes.
constexpr size_t kResultsPerWakeUp = 16;
// Parsing a large file frees hundreds of megabytes (its parser's tables and
// records) scattered among the drafts that stay, and glibc keeps such pages
// rather than give them back; what the import does next (reconciling, the
// ledger write) would then come on top of them. Asking it to give back free
// pages costs some tens of milliseconds: worth it after a file this large,
// not after every small one.
constexpr uint64_t kGiveBackAfterBytes = 64u << 20;

// Result of reading and parsing one candidate, produced on a worker thread
// and applied to the ledger on the refreshing thread in candidate order.
struct FileResult {
  enum class Outcome { ok, oversized, failed };
  Outcome outcome = Outcome::failed;
  uint64_t bytesRead = 0;
  // The file read, which a rename since the listing may have put in place
  // of the one listed: its drafts are saved under this stamp.
  FileStamp stamp;
  ParsedFile parsed;
};

// Reads and parses one log as a stream: what it costs in memory is what the
// parser keeps, not the size of the file. With a limit, a file that turns
// out longer (compressed files are known only as they expand) is left
// unparsed as oversized.
FileResult readAndParse(const LogFile& file, const std::optional<std::string>& zstd, std::optional<ChildProcess> child,
                        const LineReader::Options& options) {
  FileResult result;
  result.stamp = file.stamp;
  Expected<std::unique_ptr<ByteSource>> source =
      openTranscript(file.file, file.compressed, zstd, std::move(child), &result.stamp);
  if (!source.ok()) return result;
  LineReader lines(**source, options);
  const std::string fallback = fallbackIdentifier(file.logicalFile);
  ParsedFile parsed = file.provider == Provider::claude ? ClaudeTranscript::parse(lines, fallback)
                                                        : CodexTranscript::parse(lines, fallback);
  result.bytesRead = lines.bytesRead();
  if (lines.state() == LineReader::State::oversized) result.outcome = FileResult::Outcome::oversized;
  if (lines.state() != LineReader::State::ended) return result;
  // zstd opened the file by its name: what it read is the file listed only
  // if that is still there, unchanged, once it is done.
  if (file.compressed && stampOfPath(file.file) != file.stamp) return result;
  result.outcome = FileResult::Outcome::ok;
  result.parsed = std::move(parsed);
  // The reconciler wants each file's drafts in id order; keeping them sorted
  // in the ledger makes that free later.
  sortByID(result.parsed.drafts);
  if (result.bytesRead >= kGiveBackAfterBytes) giveBackFreedMemory();
  return result;
}

// Reads and parses every candidate on worker threads, handing results to
// `apply` in candidate order on the calling thread. zstd children are started
// ahead of the workers so their start-up overlaps with parsing.
template <class Apply>
void readAllInParallel(const std::vector<LogFile>& files, const std::optional<std::string>& zstd,
                       const LineReader::Options& options, Apply apply) {
  const size_t n = files.size();
  std::vector<std::optional<FileResult>> results(n);
  std::vector<std::optional<ChildProcess>> children(n);
  std::mutex mutex;
  std::condition_variable ready;
  size_t nextTask = 0;
  size_t nextSpawn = 0;
  // The result the applying thread waits for (n: none). Only its arrival
  // wakes it: a wake-up per file costs more than applying the file.
  size_t awaited = n;

  auto takeTask = [&](size_t& index, std::optional<ChildProcess>& child) {
    std::lock_guard<std::mutex> lock(mutex);
    if (nextTask >= n) return false;
    index = nextTask++;
    while (nextSpawn < n && nextSpawn < index + kDecompressionsAhead) {
      const LogFile& f = files[nextSpawn];
      if (f.compressed && zstd) {
        auto started = startDecompression(*zstd, f.file);
        if (started.ok()) children[nextSpawn] = std::move(started).value();
      }
      ++nextSpawn;
    }
    child = std::move(children[index]);
    children[index].reset();
    return true;
  };

  unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  size_t workerCount = std::min<size_t>(n, std::min(hardware, 4u));
  std::vector<std::thread> workers;
  for (size_t w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      size_t index;
      std::optional<ChildProcess> child;
      while (takeTask(index, child)) {
        FileResult r = readAndParse(files[index], zstd, std::move(child), options);
        child.reset();
        std::lock_guard<std::mutex> lock(mutex);
        results[index] = std::move(r);
        if (index == awaited) ready.notify_one();
      }
    });
  }
  for (size_t i = 0; i < n; ++i) {
    FileResult r;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Sleeps until the last missing result of the next few arrives, so
      // one wake-up usually applies a batch of files.
      while (!results[i]) {
        size_t last = std::min(n, i + kResultsPerWakeUp) - 1;
        while (results[last]) --last;
        awaited = last;
        ready.wait(lock, [&] { return results[last].has_value(); });
        awaited = n;
      }
      r = std::move(*results[i]);
      results[i].reset();
    }
    apply(i, std::move(r));
  }
  for (auto& t : workers) t.join();
}

// Newest first; equal times by path in text order.
void sortNewestFirst(std::vector<LogFile>& files) {
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.stamp.modified != b.stamp.modified) return a.stamp.modified > b.stamp.modified;
    return text::less(a.file, b.file);
  });
}

}  // namespace

LogImport::LogImport(LogLocations locations, std::optional<std::filesystem::path> zstd)
    : locations_(std::move(locations)), zstd_(std::move(zstd)) {}

LogImport::~LogImport() = default;

void LogImport::setWatching(bool watching, size_t watchLimit) {
  watching_ = watching;
  watchLimit_ = watchLimit;
  watch_.reset();
  watchFailed_ = false;
}

LogListing LogImport::findLogs(bool takeInEvents, uint64_t knownGeneration) {
  if (watching_ && !watch_ && !watchFailed_) {
    watch_ = LogWatch::start(locations_, watchLimit_);
    watchFailed_ = !watch_;
    compareAll_ = true;
    takeInEvents = false;  // it has just listed everything
  }
  if (watch_ && takeInEvents && !watch_->update()) {
    watch_.reset();
    watchFailed_ = true;
  }
  if (!watch_) return listLogFiles(locations_);
  const bool knownAnew = knownGeneration != comparedGeneration_;
  comparedGeneration_ = knownGeneration;
  if (compareAll_ || knownAnew || watch_->changedAll()) {
    compareAll_ = false;
    return watch_->listing();
  }
  std::set<std::string> toCompare = unread_;
  toCompare.insert(watch_->changed().begin(), watch_->changed().end());
  return watch_->listing(&toCompare);
}

std::vector<LogFile> LogImport::changedLogs(bool takeInEvents, uint64_t knownGeneration,
                                           const AlreadyRead& alreadyRead, bool budgeted, ImportReport& report) {
  const LogListing listing = findLogs(takeInEvents, knownGeneration);
  report.readableProviders = listing.readableProviders;
  report.failedFiles = listing.failed;
  std::vector<LogFile> candidates;
  unread_.clear();
  for (const LogFile& file : listing.files) {
    if (alreadyRead(file)) continue;
    if (watch_) unread_.insert(file.file);
    if (budgeted) {
      auto over = oversizedStamps_.find(file.file);
      if (file.stamp.bytes > kPerFileLimit || (over != oversizedStamps_.end() && over->second == file.stamp)) {
        ++report.oversizedFiles;
        continue;
      }
    }
    candidates.push_back(file);
  }
  return candidates;
}

LogReading LogImport::read(std::vector<LogFile> candidates, std::optional<uint64_t> byteBudget,
                           const std::function<void(const ImportProgress&)>& progress, const HeldBefore& heldBefore,
                           ImportReport& report) {
  sortNewestFirst(candidates);
  LogReading reading;
  uint64_t used = 0;
  ImportProgress done;
  done.filesTotal = static_cast<int64_t>(candidates.size());
  for (const LogFile& f : candidates) done.bytesTotal += f.stamp.bytes;

  auto apply = [&](size_t index, FileResult result) {
    const LogFile& file = candidates[index];
    done.filesDone += 1;
    done.bytesDone += file.stamp.bytes;
    if (progress) progress(done);
    if (result.outcome == FileResult::Outcome::oversized) {
      oversizedStamps_[file.file] = result.stamp;
      ++report.oversizedFiles;
      used += file.stamp.bytes;
      return;
    }
    if (result.outcome == FileResult::Outcome::failed) {
      ++report.failedFiles;
      if (file.compressed && !zstd_) ++report.compressedWithoutZstd;
      used += file.stamp.bytes;
      return;
    }
    used += std::max(file.stamp.bytes, result.bytesRead);
    if (result.parsed.drafts.empty() && result.parsed.malformed > 0 &&
        (heldBefore(file.logicalFile) || reading.changes.count(file.logicalFile))) {
      ++report.failedFiles;  // a broken rewrite never replaces what an earlier version gave
      return;
    }
    reading.changes.insert_or_assign(file.logicalFile, Source{result.stamp, file.provider,
                                                              std::move(result.parsed.drafts),
                                                              result.parsed.malformed, kCollectorVersion});
    oversizedStamps_.erase(file.file);
    reading.changedProviders[providerIndex(file.provider)] = true;
  };

  std::optional<std::string> zstd;
  if (zstd_) zstd = zstd_->string();
  if (!byteBudget && candidates.size() > 1) {
    readAllInParallel(candidates, zstd, LineReader::Options{lineLimit_, std::nullopt}, apply);
    return reading;
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const LogFile& file = candidates[i];
    if (byteBudget && used != 0 && used + file.stamp.bytes > *byteBudget) {
      ++report.remainingFiles;
      continue;
    }
    LineReader::Options options{lineLimit_, std::nullopt};
    if (byteBudget) options.maxBytes = kPerFileLimit;
    apply(i, readAndParse(file, zstd, std::nullopt, options));
  }
  return reading;
}

}  // namespace tq
