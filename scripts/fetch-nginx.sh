#!/bin/sh
# Unpacks Debian's nginx program into a folder of the build tree for the
# update tests. Nothing is installed, so no web server is started or enabled
# on the machine. Does nothing when it is already there.
set -eu

dest="${1:?usage: fetch-nginx.sh FOLDER}"
exec "$(dirname "$0")/fetch-debian-package.sh" fetch-nginx nginx "$dest" usr/sbin/nginx -v \
    "the update tests look for an nginx program in the PATH."
