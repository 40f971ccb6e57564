#!/bin/sh
# make, with the same arguments, on a machine that may have no make yet: a
# fresh Debian has little more than git. The README's two commands go
# through here, so that they work on such a machine as written.
set -eu
cd "$(dirname "$0")/.."
if ! command -v make >/dev/null 2>&1; then
    scripts/install-deps.sh run
fi
exec make "$@"
