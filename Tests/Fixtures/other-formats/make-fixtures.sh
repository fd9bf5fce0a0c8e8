#!/bin/sh
# Writes the journal fixtures with the real programs: systemd-journal-remote makes a journal of
# four entries, and journalctl prints it as its export text, its default short text, its short-iso
# text and its JSON. Run from this folder: sh make-fixtures.sh. The entries are fixed; the cursors'
# random parts and the order of the JSON members are not, and no test relies on them.
set -eu
remote=/usr/lib/systemd/systemd-journal-remote
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
entry() { # realtime-microseconds identifier pid priority message
    printf '__REALTIME_TIMESTAMP=%s\n__MONOTONIC_TIMESTAMP=%s\n' "$1" "$(($1 % 1000000000))"
    printf '_BOOT_ID=0123456789abcdef0123456789abcdef\n_MACHINE_ID=fedcba9876543210fedcba9876543210\n'
    printf '_HOSTNAME=build-box\nSYSLOG_IDENTIFIER=%s\n' "$2"
    [ -n "$3" ] && printf '_PID=%s\n' "$3"
    printf 'PRIORITY=%s\nMESSAGE=%s\n\n' "$4" "$5"
}
{
    entry 1714592096000000 sshd 4242 6 'Accepted publickey for ann from 192.168.1.20 port 52144'
    entry 1714592097000000 CamX 812 3 'sensor timeout'
    entry 1714592098000000 systemd 1 6 'Started Session 3 of User ann.'
    entry 1714592099000000 kernel '' 4 'usb 1-1: device descriptor read/64, error -71'
} > "$scratch/entries.export"
"$remote" --output="$scratch/system.journal" "$scratch/entries.export"
export TZ=UTC
journalctl --file "$scratch/system.journal" -o export > journal.export
journalctl --file "$scratch/system.journal" > journal.txt
journalctl --file "$scratch/system.journal" -o short-iso > journal-iso.log
journalctl --file "$scratch/system.journal" -o json > journal.json
