// Speed of turning a ledger's drafts into receipts, one provider at a time on
// one core, with the shipped price tables. The drafts are generated, shaped
// like the parsers' output: prompts of about ten model calls, sub-agent usage
// reaching its prompt through a link draft (Claude Code) or a parent turn
// (Codex), and copies of drafts repeated by later files.
// Prints one key=value line per figure, from the fastest of --repeat runs;
// reconciler.seconds is the slower provider's wall time (the target: under a
// second for 200,000 drafts with 2,000,000 samples).
// Usage: reconciler_bench [--drafts N] [--repeat N]   (N drafts per provider)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/receipts/reconciler.h"

namespace {

using tq::Draft;
using tq::Provider;
using tq::Sample;
using Clock = std::chrono::steady_clock;

constexpr const char* kRateVersion = "2026-12-01";

// Per session of 100 drafts and 1,000 samples: 80 prompts of 10 calls, 10
// drafts of sub-agent usage (Claude Code: 5 agent links without calls, each
// with a usage draft of 20 calls under it; Codex: 10 usage drafts of 10 calls
// under turns of this or earlier sessions) and 10 copies of earlier prompts.
constexpr int kDraftsPerSession = 100;
constexpr int kPrompts = 80;
constexpr int kCallsPerPrompt = 10;
constexpr int kAgents = 5;
constexpr int kCallsPerAgentDraft = 20;
constexpr int kCopies = 10;

class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  std::string hex(int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<size_t>(digits), '0');
    for (char& c : out) c = kDigits[random_() & 15];
    return out;
  }
  std::string uuid() { return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12); }
  int64_t between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(random_() % static_cast<uint64_t>(high - low + 1));
  }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[random_() % N];
  }

 private:
  std::mt19937_64 random_;
};

Sample claudeCall(Generator& g, tq::Instant at) {
  static const char* kModels[] = {"claude-sonnet-4-5", "claude-sonnet-4-5", "claude-sonnet-4-5",
                                  "claude-opus-4-5",   "claude-haiku-4-5",  "claude-sonnet-4-5-20250929"};
  Sample s;
  s.id = "claude:message:msg_01" + g.hex(22);
  s.model = g.pick(kModels);
  s.tokens.input = g.between(1, 40);
  s.tokens.cacheRead = g.between(10'000, 180'000);
  s.tokens.cacheWrite = g.chance(40) ? g.between(100, 8'000) : 0;
  s.tokens.output = g.between(20, 3'000);
  s.hourCacheWrite = g.chance(10) ? s.tokens.cacheWrite : 0;
  s.cacheDurationUnknown = false;
  s.observedAt = at;
  s.rateVersion = kRateVersion;
  return s;
}

Sample codexCall(Generator& g, const std::string& session, int n, tq::Instant at) {
  static const char* kModels[] = {"gpt-5.1-codex", "gpt-5.1-codex", "gpt-5.2-codex", "gpt-5.1-codex-mini", "gpt-5.5"};
  Sample s;
  const bool counter = g.chance(3);  // a call without response id, inferred from counters
  s.id = counter ? "codex:" + session + ":counter-" + std::to_string(n) : "codex:response:resp_" + g.hex(32);
  s.estimated = counter;
  s.model = g.pick(kModels);
  s.tokens.input = g.between(500, 20'000);
  s.tokens.cacheRead = g.between(0, 120'000);
  s.tokens.output = g.between(50, 4'000);
  s.tokens.reasoning = g.between(0, s.tokens.output);
  s.observedAt = at;
  s.rateVersion = kRateVersion;
  return s;
}

// The drafts of `sessions` sessions in ledger order: each session's file,
// its drafts by id, then later files repeating some of them.
std::vector<Draft> claudeDrafts(int sessions, uint64_t seed) {
  Generator g(seed);
  std::vector<Draft> drafts;
  std::vector<Draft> copies;
  drafts.reserve(static_cast<size_t>(sessions) * kDraftsPerSession);
  tq::Instant clock = 780'000'000;
  for (int s = 0; s < sessions; ++s) {
    const std::string session = g.uuid();
    const size_t first = drafts.size();
    std::vector<std::string> promptIDs;
    for (int p = 0; p < kPrompts; ++p) {
      Draft d;
      d.id = "claude:" + session + ":" + g.uuid();
      d.sessionID = session;
      d.date = clock += 30;
      d.prompt = "Refactor the parser so that it reads the rows once and keeps the totals exact";
      d.linkKey = d.id;
      for (int k = 0; k < kCallsPerPrompt; ++k) d.samples.push_back(claudeCall(g, clock += 2));
      promptIDs.push_back(std::string(d.id));
      drafts.push_back(std::move(d));
    }
    for (int a = 0; a < kAgents; ++a) {
      Draft link;
      link.id = "claude:" + session + ":agent:a" + g.hex(16);
      link.sessionID = session;
      link.date = clock;
      link.linkKey = link.id;
      link.parentKey = promptIDs[static_cast<size_t>(g.between(0, kPrompts - 1))];

      Draft work;
      work.sessionID = session;
      work.date = clock += 5;
      work.parentKey = link.id;
      for (int k = 0; k < kCallsPerAgentDraft; ++k) work.samples.push_back(claudeCall(g, clock += 2));
      work.id = "claude:" + session + ":unattributed:message:" + std::string(work.samples.front().id.view().substr(15));
      drafts.push_back(std::move(link));
      drafts.push_back(std::move(work));
    }
    // A resumed session repeats earlier prompts; the copy has the same calls,
    // one of them grown, and sometimes a call the first file lacks.
    for (int c = 0; c < kCopies; ++c) {
      Draft copy = drafts[first + static_cast<size_t>(g.between(0, kPrompts - 1))];
      copy.samples.back().tokens.output += 10;
      if (g.chance(30)) copy.samples.back() = claudeCall(g, clock += 2);
      copies.push_back(std::move(copy));
    }
    std::sort(drafts.begin() + static_cast<std::ptrdiff_t>(first), drafts.end(),
              [](const Draft& a, const Draft& b) { return a.id < b.id; });
  }
  for (Draft& copy : copies) drafts.push_back(std::move(copy));
  return drafts;
}

std::vector<Draft> codexDrafts(int sessions, uint64_t seed) {
  Generator g(seed);
  std::vector<Draft> drafts;
  std::vector<Draft> copies;
  drafts.reserve(static_cast<size_t>(sessions) * kDraftsPerSession);
  tq::Instant clock = 780'000'000;
  std::vector<std::string> turns;  // link keys of earlier prompts, for sub-agent threads
  for (int s = 0; s < sessions; ++s) {
    const std::string session = g.uuid();
    const size_t first = drafts.size();
    int counter = 0;
    for (int p = 0; p < kPrompts; ++p) {
      Draft d;
      const std::string turn = g.uuid();
      d.id = "codex:" + session + ":" + turn;
      d.sessionID = session;
      d.date = clock += 30;
      d.prompt = "Add a test for the empty file and run the whole suite again";
      d.linkKey = "codex:" + turn;
      d.quotaChange = tq::QuotaChange{300, 0.5};
      for (int k = 0; k < kCallsPerPrompt; ++k) d.samples.push_back(codexCall(g, session, counter++, clock += 2));
      turns.push_back(std::string(*d.linkKey));
      drafts.push_back(std::move(d));
    }
    // Sub-agent threads: usage whose parent is a turn of this or an earlier session.
    for (int a = 0; a < 2 * kAgents; ++a) {
      Draft work;
      const std::string thread = g.uuid();
      work.id = "codex:" + thread + ":usage-" + std::to_string(a);
      work.sessionID = thread;
      work.date = clock += 5;
      work.linkKey = "codex:" + g.uuid();
      work.parentKey = turns[static_cast<size_t>(g.between(0, static_cast<int64_t>(turns.size()) - 1))];
      for (int k = 0; k < kCallsPerPrompt; ++k) work.samples.push_back(codexCall(g, thread, k, clock += 2));
      drafts.push_back(std::move(work));
    }
    // Archived copies of sessions: mostly identical, now and then cut short.
    for (int c = 0; c < kCopies; ++c) {
      Draft copy = drafts[first + static_cast<size_t>(g.between(0, kPrompts - 1))];
      if (g.chance(20)) {
        copy.samples.pop_back();
        copy.samples.push_back(codexCall(g, session, counter++, clock += 2));
        copy.incomplete = true;
      }
      copies.push_back(std::move(copy));
    }
    std::sort(drafts.begin() + static_cast<std::ptrdiff_t>(first), drafts.end(),
              [](const Draft& a, const Draft& b) { return a.id < b.id; });
  }
  for (Draft& copy : copies) drafts.push_back(std::move(copy));
  return drafts;
}

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;
  size_t receipts = 0;
};

// The machines running this are often shared: CPU time shows the cost of the
// work even when the wall clock also counts waiting for a core.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Figures timeProvider(const std::vector<Draft>& drafts, Provider provider, const tq::Pricing& pricing, int repeat) {
  std::vector<const Draft*> pointers;
  for (const Draft& d : drafts) pointers.push_back(&d);
  Figures best;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    const std::vector<tq::Receipt> receipts = tq::reconciler::receipts(pointers, provider, {}, pricing);
    const double cpuSeconds = cpuNow() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r == 0 || seconds < best.seconds) best = {seconds, cpuSeconds, receipts.size()};
    // A bench that prices nothing measures nothing.
    size_t priced = 0;
    for (const tq::Receipt& receipt : receipts) {
      for (const tq::ModelUsage& row : receipt.models) priced += row.equivalentUSD.has_value();
    }
    if (priced == 0) {
      std::fprintf(stderr, "reconciler_bench: no model row was priced\n");
      std::exit(1);
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int drafts = 200'000;
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--drafts") == 0) drafts = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const int sessions = std::max(1, drafts / kDraftsPerSession);

  auto pricing = tq::Pricing::load();
  if (!pricing) {
    std::fprintf(stderr, "reconciler_bench: %s\n", pricing.error().message.c_str());
    return 1;
  }
  if (!pricing->tables().count(kRateVersion)) {
    std::fprintf(stderr, "reconciler_bench: the shipped tables have no version %s\n", kRateVersion);
    return 1;
  }

  double total = 0;
  double worst = 0;
  for (Provider provider : tq::kAllProviders) {
    const std::vector<Draft> input =
        provider == Provider::codex ? codexDrafts(sessions, 11) : claudeDrafts(sessions, 12);
    size_t samples = 0;
    for (const Draft& d : input) samples += d.samples.size();
    const Figures f = timeProvider(input, provider, *pricing, repeat);
    const std::string name(tq::rawValue(provider));
    std::printf("reconciler.%s.drafts=%zu\n", name.c_str(), input.size());
    std::printf("reconciler.%s.samples=%zu\n", name.c_str(), samples);
    std::printf("reconciler.%s.receipts=%zu\n", name.c_str(), f.receipts);
    std::printf("reconciler.%s.seconds=%.3f\n", name.c_str(), f.seconds);
    std::printf("reconciler.%s.cpu_seconds=%.3f\n", name.c_str(), f.cpuSeconds);
    std::printf("reconciler.%s.drafts_per_second=%.0f\n", name.c_str(), static_cast<double>(input.size()) / f.seconds);
    total += f.seconds;
    worst = std::max(worst, f.seconds);
  }
  std::printf("reconciler.seconds=%.3f\n", worst);
  std::printf("reconciler.total_seconds=%.3f\n", total);
  return 0;
}
