#!/bin/sh
# Runs each fuzz harness of a build tree for SECONDS over its own working
# corpus, and stops at the first one that fails.
#   scripts/run-fuzzers.sh BUILD SECONDS HARNESS...
# The working corpus (BUILD/fuzz-corpus/<harness>) starts as a copy of the
# seeds in fuzz/corpus/<harness> and keeps what the fuzzer finds, so that a
# second run goes on from the first; the seeds in the repository are never
# written. A failing input lands in BUILD/fuzz-crashes/.
set -eu
cd "$(dirname "$0")/.."
build="$1"
seconds="$2"
shift 2

mkdir -p "$build/fuzz-crashes"
# Qt's own code is not instrumented, and LeakSanitizer's report of what Qt
# keeps for the whole process is no fault of ours: fuzz/lsan.supp. The path
# is quoted for the sanitizers, which split their options at spaces.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions='$PWD/fuzz/lsan.supp':print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-*.debug=false}"

for harness in "$@"; do
    work="$build/fuzz-corpus/$harness"
    mkdir -p "$work"
    cp -R "fuzz/corpus/$harness/." "$work/"
    echo "fuzz: $harness for ${seconds}s"
    # -timeout: no input of these parsers takes seconds; -rss_limit_mb: Qt
    # and the sanitizers' shadow memory take their share before any input.
    "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-crashes/$harness-" "$work"
done
