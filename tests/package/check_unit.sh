#!/bin/sh
# The service's unit, as an install writes it, is accepted by systemd:
# systemd-analyze verify must pass and say nothing (an unknown key is only a
# warning there, but a warning here is a fault).
# Usage: check_unit.sh UNIT-TEMPLATE PROGRAM-FOLDER
set -eu
template="$1"
bindir="$2"
if ! command -v systemd-analyze >/dev/null 2>&1; then
    # 77: ctest reports the test as skipped, not as passed.
    echo "SKIP: systemd-analyze is not installed (scripts/install-deps.sh test)"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed "s#@VARDELUNE_BINDIR@#$bindir#" "$template" > "$work/vardelune@.service"
cp "$work/vardelune@.service" "$work/vardelune@8080.service"
for unit in "vardelune@.service" "vardelune@8080.service"; do
    if ! out="$(cd "$work" && systemd-analyze verify --man=no "./$unit" 2>&1)"; then
        echo "FAIL: systemd-analyze verify $unit: $out"
        exit 1
    fi
    if [ -n "$out" ]; then
        echo "FAIL: systemd-analyze verify $unit warns: $out"
        exit 1
    fi
done
grep -q '^ExecStart=.*/vardelune --headless --port ${VARDELUNE_PORTS} --format json $VARDELUNE_OPTIONS$' \
        "$work/vardelune@.service" || {
    echo "FAIL: the unit does not start the console watcher on the ports of its options"
    exit 1
}
# Without a file of options the instance is the port; the file, read after,
# may name others.
grep -qx 'Environment=VARDELUNE_PORTS=%i' "$work/vardelune@.service" &&
    grep -qx 'EnvironmentFile=-/etc/vardelune/%i.conf' "$work/vardelune@.service" &&
    [ "$(grep -n '^Environment=VARDELUNE_PORTS' "$work/vardelune@.service" | cut -d: -f1)" -lt \
      "$(grep -n '^EnvironmentFile=' "$work/vardelune@.service" | cut -d: -f1)" ] || {
    echo "FAIL: the unit does not take its ports from the instance, or else from its file of options"
    exit 1
}
# The watcher takes any TCP port, and the metrics port is one too.
grep -qx 'SocketBindAllow=tcp:1-65535' "$work/vardelune@.service" || {
    echo "FAIL: the unit's socket rules do not allow every port the watcher may be given"
    exit 1
}
for key in DynamicUser=yes AmbientCapabilities=CAP_NET_BIND_SERVICE NoNewPrivileges=yes ProtectSystem=strict \
           ProtectHome=yes PrivateTmp=yes "RestrictAddressFamilies=AF_INET AF_INET6" PrivateMounts=yes \
           SocketBindDeny=any; do
    grep -qx "$key" "$work/vardelune@.service" || { echo "FAIL: the unit lacks $key"; exit 1; }
done
# An instance that is no port is a wrong command line, which a restart does
# not mend: the program's exit status for it must stop the restarts.
status=0
"$bindir/vardelune" --headless --port http --format json >/dev/null 2>&1 </dev/null || status=$?
if [ "$status" -eq 0 ]; then
    echo "FAIL: the console watcher took 'http' as a port"
    exit 1
fi
grep -Eq "^RestartPreventExitStatus=(.* )?$status( .*)?$" "$work/vardelune@.service" || {
    echo "FAIL: a wrong instance exits with $status, and Restart=on-failure would start it again for ever"
    exit 1
}
echo "PASS: systemd accepts the unit"
