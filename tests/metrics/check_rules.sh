#!/bin/sh
# The fleet's alert rules are valid and fire as their tests say, under
# Debian's promtool (unpacked into the build tree by `make test`, or in the
# PATH). Exits 77 (skipped) where there is none.
#   check_rules.sh RULES_FOLDER PROMTOOL
set -eu
rules="$1"
promtool="$2"
if [ ! -x "$promtool" ]; then
    promtool="$(command -v promtool || true)"
fi
if [ -z "$promtool" ]; then
    echo "SKIP: no promtool; scripts/fetch-prometheus.sh BUILD/test-tools unpacks Debian's" >&2
    exit 77
fi
"$promtool" --version 2>&1 | head -n 1
"$promtool" check rules "$rules/vardelune-rules.yml"
"$promtool" check config "$rules/prometheus.yml"
"$promtool" test rules "$rules/vardelune-rules.test.yml"
