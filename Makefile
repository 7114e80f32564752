# The two set-up commands: `make run` and `make test`. Both install what is
# missing (scripts/install-deps), configure and build; `make run` only what
# running needs. `make install`/`make uninstall` for a prefix, `make package`
# for the Debian package.
BUILD      ?= build/release
PACKAGE_BUILD ?= build/package
PREFIX     ?= $(HOME)/.local
ASAN_BUILD ?= build/asan
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 15
JOBS       ?= $(shell nproc)

.PHONY: all deps deps-package deps-test configure configure-run build test test-release test-asan fuzz bench \
        run install uninstall package screenshots clean

all: build

deps:
	@scripts/install-deps --run

deps-package:
	@scripts/install-deps --package

deps-test:
	@scripts/install-deps --test

configure: deps-test
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYQUILL_TESTS=ON >/dev/null

# A build folder that `make run` or `make install` makes leaves the tests out
# (their packages are not installed); one configured for them keeps them.
configure-run: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	else cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYQUILL_TESTS=OFF >/dev/null; fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan fuzz

# The package checks build the Debian package themselves (build/release/package).
test-release: build
	JOBS=$(JOBS) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DTALLYQUILL_SANITIZE=ON -DTALLYQUILL_CORE_ONLY=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) -L core --output-on-failure -j $(JOBS)

# A short, bounded libFuzzer run of every fuzz target, seeded with the saved corpus.
fuzz: deps-test
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DTALLYQUILL_FUZZ=ON -DTALLYQUILL_CORE_ONLY=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@bench/run-bench $(BUILD)

# The tray application on the user's own logs: the binary and its module only.
run: configure-run
	@cmake --build $(BUILD) -j $(JOBS) --target tallyquill tallyquill_tray
	@$(BUILD)/tallyquill

# Into PREFIX (default ~/.local), recorded so that `make uninstall` with the
# same PREFIX removes exactly what this put there.
install: configure-run
	@cmake --build $(BUILD) -j $(JOBS) --target tallyquill_installable
	@scripts/install-prefix $(BUILD) "$(PREFIX)"

uninstall:
	@scripts/uninstall-prefix "$(PREFIX)"

# The Debian package, in a build folder of its own: $(PACKAGE_BUILD)/tallyquill_*.deb.
package: deps-package
	@JOBS=$(JOBS) scripts/build-package $(PACKAGE_BUILD)

# Pictures of the views (light and dark) on the test fixture, offscreen.
screenshots: build
	TZ=UTC tests/app/with-keyring $(BUILD)/tests/ui/view_screenshots $(CURDIR)/build/screenshots

clean:
	rm -rf build
