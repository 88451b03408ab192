# Set-up and everyday commands. `make run` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

RELEASE := $(BUILD)/release
ASAN := $(BUILD)/asan
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

TSAN := $(BUILD)/tsan
TSAN_ENV := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"
# The tests of code that threads share: the protocol service, event reports, the card link,
# the network change, the input mosaic, the genlock measurement, the interface records,
# the card masks of a slot's connectors, the file store's lock, two screens feathered at once,
# a screen deleted on one port while the other updates it, a layer routed while another
# takes scalers of the same card, the take's lock order and a screen deleted on one port
# while the other takes it, two AUX screens placed at once on the AUX card, two erasing
# their memory at once, a logo calculation nesting its file-store holds while a writer
# waits, two backgrounds sent to one card at once, an input capture beside the file store's
# progress thread and the stop from another thread, a program capture stopped or its screen
# deleted from another thread, the genlock masks of one card marked
# from several threads, the output genlock status walking the normal screens while their
# list is changed, and the genlock passes over the normal screens while screens are created
# and deleted, beside each other and beside the lock-state update and the reference poll.
TSAN_TESTS := ^c17\.(Frame|Reply|MultiPacket|Registry|PowerGate|Clients|Events|TcpServer|Link|Network|Mosaic|Genlock|InterfaceThreads|InterfaceMaskThreads|FileStoreRecords|ScreenFeatherThreads|ScreenGroupThreads|ScalerPoolThreads|ScreenSwitch|ScreenSwitchThreads|AuxPoolThreads|AuxEraseThreads|LogoLayerThreads|BkgBatchThreads|CaptureInput|CaptureStore|ScreenCapture|MvrGenlockThreads|OutputGenlockThreads|ScreenGenlockThreads)\.

FUZZ := $(BUILD)/fuzz
FUZZ_SECONDS ?= 30

.PHONY: all deps build asan tsan tsan-test test bench-smoke bench fuzz fuzz-smoke run format clean
all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_WERROR=ON
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_WERROR=ON \
	  -DQUELMAR_SANITIZE=ON -DQUELMAR_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_WERROR=ON \
	  -DQUELMAR_TSAN=ON -DQUELMAR_BENCH=OFF
	cmake --build $(TSAN) -j $(JOBS) --target unit_tests_c17

# Races in the shared protocol and link state are caught where they are written.
tsan-test: tsan
	$(TSAN_ENV) ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Unit tests of both chassis in the normal and the sanitizer build, the shared-state tests
# under ThreadSanitizer, then one short pass of every benchmark so that none of them rots.
# No test asserts on timing.
test: build asan
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory tsan-test
	$(MAKE) --no-print-directory bench-smoke
	$(MAKE) --no-print-directory fuzz-smoke

bench-smoke:
	$(RELEASE)/bench/quelmar_bench --benchmark_min_time=0 --benchmark_format=console

# The fuzz targets, built with clang, each run for a short bounded time.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELMAR_FUZZ=ON -DQUELMAR_TESTS=OFF -DQUELMAR_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_frames fuzz_requests

# The two targets run side by side, for FUZZ_SECONDS each; their lines are marked.
fuzz-smoke: fuzz
	mkdir -p $(FUZZ)/corpus/frames $(FUZZ)/corpus/requests
	set -o pipefail; \
	$(FUZZ)/tests/fuzz/fuzz_frames -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	  $(FUZZ)/corpus/frames tests/fuzz/seeds/frames 2>&1 | sed -u 's/^/[frames] /' & frames=$$!; \
	$(FUZZ)/tests/fuzz/fuzz_requests -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	  $(FUZZ)/corpus/requests tests/fuzz/seeds/requests 2>&1 | sed -u 's/^/[requests] /'; \
	requests=$$?; wait $$frames && exit $$requests

bench: build
	$(RELEASE)/bench/quelmar_bench

run: build
	bash scripts/run-sandbox.sh $(RELEASE)/quelmar-c17

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
