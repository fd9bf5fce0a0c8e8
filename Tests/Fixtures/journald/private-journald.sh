#!/bin/sh
# A journald of the suite's own, for the bridge to read while journald rotates and vacuums the
# journal. Run as `unshare --mount --pid --fork --kill-child --mount-proc sh private-journald.sh
# SCRATCH ENTRIES FILE_SIZE BRIDGE [vacuum | rotate-vacuum]`: /run and /etc/systemd are tmpfs of
# this namespace's own, so the machine's journal, sockets and settings are neither seen nor
# touched, and every process started here ends with it. It logs ENTRIES entries into journal
# files of at most FILE_SIZE (journald's RuntimeMaxFileSize), waits until journald has stored them
# all, then runs BRIDGE (lumivane-log) on the journal folder, its output ours. Once the file
# SCRATCH/go appears, "vacuum" vacuums the journal to one file (`journalctl --vacuum-files=1`),
# "rotate-vacuum" rotates it first (`journalctl --rotate`), as they do to a running journald; then
# SCRATCH/done is made. SCRATCH/folder names the journal's folder; SCRATCH/files-before and
# SCRATCH/files-after list its files around the change.
set -eu
scratch=$1 entries=$2 fileSize=$3 bridge=$4 mode=${5:-}

mount --make-rprivate /
mount -t tmpfs lumivane-test /run
mount -t tmpfs lumivane-test /etc/systemd
# Files small enough that the journal is several; no rate limit, so every entry is kept.
cat > /etc/systemd/journald.conf <<CONF
[Journal]
Storage=volatile
RuntimeMaxFileSize=$fileSize
RateLimitIntervalSec=0
RateLimitBurst=0
ReadKMSG=no
ForwardToSyslog=no
ForwardToWall=no
ForwardToConsole=no
Audit=no
CONF

/lib/systemd/systemd-journald >"$scratch/journald.out" 2>&1 &
i=0
until [ -S /run/systemd/journal/stdout ]; do
  i=$((i + 1)); [ "$i" -lt 200 ] || { echo "private-journald: journald did not start" >&2; exit 2; }
  sleep 0.05
done
seq 1 "$entries" | sed 's/^/entry /' | systemd-cat -t lumivane-peer
i=0
until [ "$(journalctl -D /run/log/journal -t lumivane-peer -o cat 2>/dev/null | wc -l)" -ge "$entries" ]; do
  i=$((i + 1)); [ "$i" -lt 600 ] || { echo "private-journald: journald did not store the entries" >&2; exit 2; }
  sleep 0.1
done
folder=$(echo /run/log/journal/*)
echo "$folder" >"$scratch/folder"
ls "$folder" >"$scratch/files-before"

if [ -n "$mode" ]; then
  (
    until [ -e "$scratch/go" ]; do sleep 0.02; done
    [ "$mode" != rotate-vacuum ] || journalctl --rotate
    journalctl --vacuum-files=1 -D "$folder"
    ls "$folder" >"$scratch/files-after"
    : >"$scratch/done"
  ) >/dev/null 2>&1 &
fi
exec "$bridge" show --style ndjson --info --debug --archive "$folder"
