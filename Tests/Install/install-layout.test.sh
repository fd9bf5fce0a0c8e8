#!/usr/bin/env bash
# Installs the build into a temporary prefix, as the README says, and checks what a user gets:
# the programs and only those, the desktop entry (desktop-file-validate), the icon and the file
# types, with the desktop database that offers the app for them; the installed tool names itself
# where it stands (its help, the units it writes); the installed app answers --help and
# --version without a display. Then uninstalls as the README says, from the prefix alone: what
# every install into that prefix listed goes (another prefix's install stays), and the offer is
# taken back.
#   install-layout.test.sh <cmake> <build folder> <a .dlt file>
set -euo pipefail
cmake=$1 build=$2 capture=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# Everything is in the default component; naming it keeps this run's build-folder manifest apart
# from the one a real install left there.
install_into() {
  "$cmake" --install "$build" --prefix "$1" --component Unspecified >> "$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; echo "FAIL: cmake --install --prefix $1" >&2; exit 1; }
}
install_into "$prefix"

# The programs, the companions beside them, the links; nothing built for tests.
listing=$(cd "$prefix/bin" && ls | tr '\n' ' ')
check "bin/ holds exactly the programs: $listing" \
  test "$listing" = "lumivane lumivane-app lumivane-log lumivane-mcp lumivane-relay "
for program in lumivane lumivane-app lumivane-log; do
  check "$program is an executable file" test -f "$prefix/bin/$program" -a -x "$prefix/bin/$program"
done
for link in lumivane-mcp lumivane-relay; do
  check "$link links to lumivane" test "$(readlink "$prefix/bin/$link")" = lumivane
done
top=$(cd "$prefix" && ls | tr '\n' ' ')
check "the prefix holds only bin/ and share/: $top" test "$top" = "bin share "
# The uninstall script and the list of what was installed, kept in the prefix itself.
check "the uninstall script is installed" test -x "$prefix/share/lumivane/uninstall"
manifest="$prefix/share/lumivane/install-manifest.txt"
# (What the install made besides: the databases it rebuilt, and the manifest.)
installed=$(find "$prefix" \( -type f -o -type l \) ! \( -path "$prefix/share/mime/*" ! -path "$prefix/share/mime/packages/*" \) \
  ! -name mimeinfo.cache ! -name install-manifest.txt | LC_ALL=C sort)
check "the manifest lists every installed file: $(diff <(echo "$installed") "$manifest" 2>&1)" \
  test "$installed" = "$(cat "$manifest")"

# The desktop entry: valid, naming the installed app and the file types it opens.
id=io.sarnwick.Lumivane
entry="$prefix/share/applications/$id.desktop"
check "the desktop entry is installed" test -f "$entry"
if command -v desktop-file-validate > /dev/null; then
  check "desktop-file-validate accepts the entry: $(desktop-file-validate "$entry" 2>&1)" \
    desktop-file-validate "$entry"
else
  fail "desktop-file-validate is not installed (scripts/setup installs desktop-file-utils)"
fi
check "Exec names the installed app with %F" grep -qx "Exec=$prefix/bin/lumivane-app %F" "$entry"
check "Icon names the app's icon" grep -qx "Icon=$id" "$entry"
check "MimeType lists .dlt and logcat only" grep -qx "MimeType=application/x-dlt;text/x-logcat;" "$entry"
icon="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
check "the icon is an SVG in the hicolor theme" grep -q "<svg" "$icon"

# The file types, read by shared-mime-info itself (the install rebuilt the prefix's database).
check "the MIME package is installed" test -f "$prefix/share/mime/packages/$id.xml"
if command -v update-mime-database > /dev/null; then
  check "*.dlt is application/x-dlt" grep -q "application/x-dlt:\*\.dlt" "$prefix/share/mime/globs2"
  check "*.logcat is text/x-logcat" grep -q "text/x-logcat:\*\.logcat" "$prefix/share/mime/globs2"
  check "a DLT capture is told by its first bytes" grep -q "application/x-dlt" "$prefix/share/mime/magic"
fi
# The desktop database the file manager reads to offer an app for a type (the install rebuilt it).
cache="$prefix/share/applications/mimeinfo.cache"
if command -v update-desktop-database > /dev/null; then
  for type in application/x-dlt text/x-logcat; do
    check "mimeinfo.cache offers the app for $type" grep -qx "$type=$id.desktop;" "$cache"
  done
else
  fail "update-desktop-database is not installed (scripts/setup installs desktop-file-utils)"
fi

# The installed tool names itself where it stands: the agent configuration of its help...
"$prefix/bin/lumivane" help > "$work/help.txt"
check "lumivane help names the installed program: $(tail -1 "$work/help.txt")" \
  grep -qx "  $prefix/bin/lumivane" "$work/help.txt"
# ...and the units it writes, with a stand-in systemctl that does as it is told.
home="$work/home"
mkdir -p "$home" "$work/fakes"
printf '#!/bin/sh\nexit 0\n' > "$work/fakes/systemctl"
chmod 755 "$work/fakes/systemctl"
run_tool() {
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    LUMIVANE_TOOL_OVERRIDES="$work/fakes" "$prefix/bin/lumivane" "$@"
}
units="$home/.config/systemd/user"
run_tool relay install --token secret > "$work/relay.txt" 2>&1 || fail "relay install: $(cat "$work/relay.txt")"
check "the relay's unit runs the installed program: $(grep ExecStart "$units/io.sarnwick.lumivane.relay.service" 2>&1)" \
  grep -qF "ExecStart=\"$prefix/bin/lumivane\" \"relay\" \"serve\" " "$units/io.sarnwick.lumivane.relay.service"
run_tool serve --install > "$work/serve.txt" 2>&1 || fail "serve --install: $(cat "$work/serve.txt")"
check "the login service runs the installed program: $(grep ExecStart "$units/io.sarnwick.lumivane.serve.service" 2>&1)" \
  grep -qxF "ExecStart=\"$prefix/bin/lumivane\" \"serve\"" "$units/io.sarnwick.lumivane.serve.service"

# The app's help and version need no display.
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" "$prefix/bin/lumivane-app" "$@"; }
if no_display --help > "$work/app-help.txt" 2> "$work/app-help.err"; then
  for flag in "--connect-dlt HOST[:PORT]" "--instance-open HOST:PORT" "--connect-device UDID" "--version"; do
    check "the app's help lists $flag" grep -qF -- "  $flag" "$work/app-help.txt"
  done
else
  fail "lumivane-app --help without a display: $(cat "$work/app-help.err")"
fi
# Started without a display it says so in one line, and ends.
if no_display > "$work/app-start.out" 2> "$work/app-start.err"; then
  fail "lumivane-app without a display did not fail"
else
  check "lumivane-app without a display says so in one line: $(cat "$work/app-start.err")" \
    test "$(wc -l < "$work/app-start.err")" -eq 1 -a ! -s "$work/app-start.out"
fi
if no_display --version "$capture" > "$work/app-version.txt" 2> "$work/app-version.err"; then
  check "the app's version: $(cat "$work/app-version.txt")" grep -qE "^Lumivane [^ ]+" "$work/app-version.txt"
else
  fail "lumivane-app --version without a display: $(cat "$work/app-version.err")"
fi

# The README's uninstall, from the prefix alone. An earlier install into the prefix (of another
# build or edition) listed a file of its own; installing again keeps it on the list.
other="$work/other"
install_into "$other"
touch "$prefix/share/applications/earlier-install.desktop"
echo "$prefix/share/applications/earlier-install.desktop" >> "$manifest"
install_into "$prefix"
check "a second install keeps what the first listed" grep -qx "$prefix/share/applications/earlier-install.desktop" "$manifest"
# A line that names something outside the prefix is left alone.
echo "$other/bin/lumivane" >> "$manifest"
"$prefix/share/lumivane/uninstall" > "$work/uninstall.log" 2>&1 || fail "uninstall: $(cat "$work/uninstall.log")"
left=$(cd "$prefix" && find . -type f -o -type l | grep -v "^./share/mime/" | grep -v "^./share/applications/mimeinfo.cache$" || true)
check "the uninstall leaves only the rebuilt databases: $left" test -z "$left"
check "the install into another prefix stays whole" test -x "$other/bin/lumivane" -a -f "$other/share/lumivane/install-manifest.txt"
check "the uninstall says what it left alone: $(cat "$work/uninstall.log")" grep -qF "leaving $other/bin/lumivane" "$work/uninstall.log"
check "mimeinfo.cache no longer offers the app" test -z "$(grep -F "$id.desktop" "$cache" || true)"
check "the MIME database no longer knows .dlt" test -z "$(grep -F "*.dlt" "$prefix/share/mime/globs2" || true)"

if ((failures)); then
  echo "$failures check(s) failed; install log:" >&2
  cat "$work/install.log" >&2
  exit 1
fi
echo "install layout: all checks passed"
