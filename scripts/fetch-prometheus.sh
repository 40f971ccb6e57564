#!/bin/sh
# Unpacks Debian's prometheus package (the server and promtool) into a folder
# of the build tree for the metrics tests: the alert rules' tests and a real
# Prometheus scraping a watch. Nothing is installed, so no service is started
# or enabled on the machine. Does nothing when it is already there.
set -eu

dest="${1:?usage: fetch-prometheus.sh FOLDER}"
exec "$(dirname "$0")/fetch-debian-package.sh" fetch-prometheus prometheus "$dest" usr/bin/prometheus --version \
    "the metrics tests look for prometheus and promtool in the PATH." usr/bin/promtool
