# The two set-up commands: `make run` and `make test`. Both install what is
# missing (scripts/install-deps), configure and build.
BUILD      ?= build/release
ASAN_BUILD ?= build/asan
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 15
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build test test-release test-asan fuzz bench run screenshots clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan fuzz

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DTALLYQUILL_SANITIZE=ON -DTALLYQUILL_CORE_ONLY=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -L core --output-on-failure -j $(JOBS)

# A short, bounded libFuzzer run of every fuzz target, seeded with the saved corpus.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DTALLYQUILL_FUZZ=ON -DTALLYQUILL_CORE_ONLY=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@bench/run-bench $(BUILD)

# The tray application on the user's own logs.
run: build
	@$(BUILD)/tallyquill

# Pictures of the views (light and dark) on the test fixture, offscreen.
screenshots: build
	TZ=UTC tests/app/with-keyring $(BUILD)/tests/ui/view_screenshots $(CURDIR)/build/screenshots

clean:
	rm -rf build
