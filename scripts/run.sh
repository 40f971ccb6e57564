#!/bin/sh
# Starts the built program, or says in one line why it cannot be shown.
set -eu
program="$1"
case "$(uname -s)" in
Linux|*BSD)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "Vardelune needs a graphical desktop: run 'make run' from a desktop session, or under a virtual one with 'xvfb-run make run'." >&2
        exit 0
    fi
    ;;
esac
exec "$program"
