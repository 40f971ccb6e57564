# The two commands of the README: `make run` and `make test` (through
# scripts/make.sh, which installs make first on a machine without it); and
# `make test-portable`, the suite over the socket paths of the BSDs and macOS,
# and `make bench-portable`, the benchmarks over them; `make windows`, the
# Windows program and its installer, and `make test-windows`, the suite of
# the Windows build under Wine.
BUILD ?= build
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra options for CMake, for instance CMAKE_ARGS=-DVARDELUNE_WERROR=ON.
CMAKE_ARGS ?=

.PHONY: run test test-portable test-sanitize build deps deps-test deps-bench deps-fuzz bench bench-portable fuzz fuzz-ci clean \
	windows test-windows windows-configure windows-package

# The prerequisites run one after another in the recipes, never as make
# prerequisites: with -j they would start together, and the build would begin
# before the tools it needs are installed.
run:
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory build
	@scripts/run.sh "$(BUILD)/src/vardelune"

test:
	@$(MAKE) --no-print-directory deps-test
	@$(MAKE) --no-print-directory build
	cd "$(BUILD)" && ctest --output-on-failure -j$(JOBS)

# The BSDs and macOS lack accept4, SOCK_NONBLOCK and SOCK_CLOEXEC, and some
# refuse an IPv6 socket that takes IPv4 too: built so on Linux, in a folder of
# its own, the whole suite runs over the paths they take.
test-portable:
	@$(MAKE) --no-print-directory deps-test BUILD=$(PORTABLE_BUILD)
	@$(MAKE) --no-print-directory build BUILD=$(PORTABLE_BUILD) \
		CMAKE_ARGS="$(CMAKE_ARGS) -DVARDELUNE_PORTABLE_POSIX=ON"
	cd "$(PORTABLE_BUILD)" && ctest --output-on-failure -j$(JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build tree of its own. Every report ends the process that makes it.
# The window tests start the real program and read none of its output, and a
# leak is only found as a process exits: AddressSanitizer's reports, leaks
# among them, go to files, and the suite passes only when none was written.
# (UndefinedBehaviorSanitizer writes to the error output whatever log_path
# says; its reports stop the program at once, which the tests see.)
SANITIZE_BUILD ?= build-sanitize
SANITIZE_REPORTS = $(abspath $(SANITIZE_BUILD))/sanitizer-reports
# tests/lsan.supp names the leaks at exit that are not ours to mend.
# The paths are quoted twice, for the shell and for the sanitizers, which
# split their options at spaces, colons and commas: a checkout under a folder
# with a space in its name would otherwise have `rm -rf` below remove the
# part of the path before the space.
SANITIZE_ENV = ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:log_path='$(SANITIZE_REPORTS)/asan'" \
	LSAN_OPTIONS="suppressions='$(CURDIR)/tests/lsan.supp':print_suppressions=0" \
	UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path='$(SANITIZE_REPORTS)/ubsan'"

test-sanitize:
	@$(MAKE) --no-print-directory deps-test BUILD=$(SANITIZE_BUILD)
	@$(MAKE) --no-print-directory build BUILD=$(SANITIZE_BUILD) CMAKE_ARGS="-DVARDELUNE_SANITIZE=ON $(CMAKE_ARGS)"
	rm -rf "$(SANITIZE_REPORTS)" && mkdir -p "$(SANITIZE_REPORTS)"
	cd "$(SANITIZE_BUILD)" && $(SANITIZE_ENV) ctest --output-on-failure -j$(JOBS); status=$$?; \
	if [ -n "$$(ls -A "$(SANITIZE_REPORTS)")" ]; then cat "$(SANITIZE_REPORTS)"/*; echo "sanitizer reports above" >&2; exit 1; fi; \
	exit $$status

# The parsers of outside input under libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer, each harness for FUZZ_SECONDS over a copy of its
# seeds (fuzz/corpus/). Clang only, in a build tree of its own; CI takes
# fuzz-ci, the same for 30 seconds each.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZERS = fuzz_decoder fuzz_jsonline fuzz_logstore fuzz_startoptions fuzz_updatereply fuzz_metricsrequest fuzz_clienthello fuzz_datagram

fuzz:
	@$(MAKE) --no-print-directory deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B "$(FUZZ_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDELUNE_FUZZ=ON $(CMAKE_ARGS)
	cmake --build "$(FUZZ_BUILD)" -j$(JOBS) --target vardelune_fuzzers
	scripts/run-fuzzers.sh "$(FUZZ_BUILD)" $(FUZZ_SECONDS) $(FUZZERS)

fuzz-ci:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30

build:
	cmake -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build "$(BUILD)" -j$(JOBS)

# Windows, cross-built here with Debian's MinGW-w64 against a Qt for Windows
# built from Debian's own qt6-base source (once per machine, kept in
# ~/.cache/vardelune or $VARDELUNE_CACHE: scripts/build-qt-windows.sh).
# `make windows` leaves vardelune.exe, the installer and the portable ZIP in
# $(WINDOWS_BUILD)/; `make test-windows` runs the whole suite under Wine and
# the installer from end to end, with a screenshot of the installed program
# in the build tree (WINDOWS_SCREENSHOT=docs/screens/windows-wine.png
# renews the README's).
WINDOWS_BUILD ?= build-windows
WINDOWS_SCREENSHOT ?= $(WINDOWS_BUILD)/windows-wine.png

windows:
	@scripts/install-deps.sh windows
	@$(MAKE) --no-print-directory windows-configure
	cmake --build "$(WINDOWS_BUILD)" -j$(JOBS) --target vardelune_packaged
	@$(MAKE) --no-print-directory windows-package

test-windows:
	@scripts/install-deps.sh test-windows
	@scripts/fetch-nginx.sh "$(WINDOWS_BUILD)/test-tools"
	@$(MAKE) --no-print-directory windows-configure
	cmake --build "$(WINDOWS_BUILD)" -j$(JOBS)
	@$(MAKE) --no-print-directory windows-package
	scripts/test-windows.sh "$(WINDOWS_BUILD)" $(JOBS) "$(abspath $(WINDOWS_SCREENSHOT))"

windows-configure:
	JOBS=$(JOBS) scripts/configure-windows.sh "$(WINDOWS_BUILD)" $(CMAKE_ARGS)

windows-package:
	cd "$(WINDOWS_BUILD)" && cpack
	cp "$(WINDOWS_BUILD)/src/vardelune.exe" "$(WINDOWS_BUILD)/vardelune.exe"

deps:
	@scripts/install-deps.sh run

deps-bench:
	@scripts/install-deps.sh bench

deps-fuzz:
	@scripts/install-deps.sh fuzz

# The update tests run a real nginx, the metrics tests a real Prometheus and
# its promtool: their programs are unpacked into the build tree, so no server
# is installed, started or enabled on the machine.
deps-test:
	@scripts/install-deps.sh test
	@scripts/fetch-nginx.sh "$(BUILD)/test-tools"
	@scripts/fetch-prometheus.sh "$(BUILD)/test-tools"

# With no display the window is drawn off screen, as it is in the tests.
BENCH_PLATFORM = $(if $(or $(DISPLAY),$(WAYLAND_DISPLAY),$(QT_QPA_PLATFORM)),,QT_QPA_PLATFORM=offscreen)

# About four and a half minutes here, bench_wire's streams the longest part:
# BENCH_WIRE_ARGS gives it other rounds, sizes or run lengths (see the usage
# at the top of bench/bench_wire.cpp), e.g. BENCH_WIRE_ARGS="'' 3" for three
# rounds instead of five.
BENCH_WIRE_ARGS ?=

bench:
	@$(MAKE) --no-print-directory deps-bench
	@$(MAKE) --no-print-directory build
	$(BENCH_PLATFORM) "$(BUILD)/bench/bench_watch"
	"$(BUILD)/bench/bench_headless"
	"$(BUILD)/bench/bench_ports"
	$(BENCH_PLATFORM) "$(BUILD)/bench/bench_wire" $(BENCH_WIRE_ARGS)
	"$(BUILD)/bench/bench_metrics"
	$(BENCH_PLATFORM) "$(BUILD)/bench/bench_tls"
	"$(BUILD)/bench/bench_udp"

# The same figures over the socket paths of the BSDs and macOS, built as
# test-portable builds them.
bench-portable:
	@$(MAKE) --no-print-directory bench BUILD=$(PORTABLE_BUILD) \
		CMAKE_ARGS="$(CMAKE_ARGS) -DVARDELUNE_PORTABLE_POSIX=ON"

clean:
	rm -rf "$(BUILD)" "$(PORTABLE_BUILD)" "$(SANITIZE_BUILD)" "$(FUZZ_BUILD)" "$(WINDOWS_BUILD)"
