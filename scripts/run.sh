#!/bin/sh
# Starts the built program, or says in one line why it cannot be shown.
set -eu
program="$1"
if [ ! -x "$program" ]; then
    echo "Vardelune is not built at $program" >&2
    exit 1
fi
case "$(uname -s)" in
Linux|*BSD)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "Vardelune needs a graphical desktop: run 'scripts/make.sh run' from a desktop session, or under a virtual one with 'xvfb-run scripts/make.sh run'." >&2
        exit 1
    fi
    ;;
esac
exec "$program"
