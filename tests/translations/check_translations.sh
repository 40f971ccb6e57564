#!/bin/sh
# Every text of the program has its German translation: lupdate, run over the
# sources into a copy of the shipped file, finds nothing new, nothing gone and
# nothing unfinished.
set -eu
lupdate="$1"
src="$2"
ts="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$ts" "$work/check.ts"
"$lupdate" -no-obsolete -locations none "$src" -ts "$work/check.ts" >"$work/lupdate.log" 2>&1 \
    || { cat "$work/lupdate.log"; exit 1; }
# A text lupdate cannot place in a context is never translated at all.
if grep -q 'cannot be called without context' "$work/lupdate.log"; then
    echo "FAIL: texts that lupdate cannot read:"
    grep 'cannot be called without context' "$work/lupdate.log"
    exit 1
fi
if grep -q 'type="unfinished"' "$work/check.ts"; then
    echo "FAIL: texts without a translation in $ts:"
    grep -B1 'type="unfinished"' "$work/check.ts" | grep '<source>'
    exit 1
fi
if ! cmp -s "$ts" "$work/check.ts"; then
    echo "FAIL: $ts does not match the sources (build the update_translations target):"
    diff "$ts" "$work/check.ts" || true
    exit 1
fi
echo "1 passed, 0 failed"
