# The two commands of the README: `make run` and `make test`; and
# `make test-portable`, the suite over the socket paths of the BSDs and macOS,
# and `make bench-portable`, the benchmarks over them.
BUILD ?= build
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Extra options for CMake, for instance CMAKE_ARGS=-DVARDELUNE_WERROR=ON.
CMAKE_ARGS ?=

.PHONY: run test test-portable build deps deps-test deps-bench bench bench-portable clean

# The prerequisites run one after another in the recipes, never as make
# prerequisites: with -j they would start together, and the build would begin
# before the tools it needs are installed.
run:
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory build
	@scripts/run.sh $(BUILD)/vardelune

test:
	@$(MAKE) --no-print-directory deps-test
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The BSDs and macOS lack accept4, SOCK_NONBLOCK and SOCK_CLOEXEC, and some
# refuse an IPv6 socket that takes IPv4 too: built so on Linux, in a folder of
# its own, the whole suite runs over the paths they take.
test-portable:
	@$(MAKE) --no-print-directory deps-test BUILD=$(PORTABLE_BUILD)
	@$(MAKE) --no-print-directory build BUILD=$(PORTABLE_BUILD) \
		CMAKE_ARGS="$(CMAKE_ARGS) -DVARDELUNE_PORTABLE_POSIX=ON"
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j$(JOBS)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

deps:
	@scripts/install-deps.sh run

deps-bench:
	@scripts/install-deps.sh bench

# The update tests run a real nginx: its program is unpacked into the build
# tree, so no web server is installed, started or enabled on the machine.
deps-test:
	@scripts/install-deps.sh test
	@scripts/fetch-nginx.sh $(BUILD)/test-tools

# With no display the window is drawn off screen, as it is in the tests.
BENCH_PLATFORM = $(if $(or $(DISPLAY),$(WAYLAND_DISPLAY),$(QT_QPA_PLATFORM)),,QT_QPA_PLATFORM=offscreen)

bench:
	@$(MAKE) --no-print-directory deps-bench
	@$(MAKE) --no-print-directory build
	$(BENCH_PLATFORM) $(BUILD)/bench/bench_watch
	$(BUILD)/bench/bench_headless

# The same figures over the socket paths of the BSDs and macOS, built as
# test-portable builds them.
bench-portable:
	@$(MAKE) --no-print-directory bench BUILD=$(PORTABLE_BUILD) \
		CMAKE_ARGS="$(CMAKE_ARGS) -DVARDELUNE_PORTABLE_POSIX=ON"

clean:
	rm -rf $(BUILD) $(PORTABLE_BUILD)
