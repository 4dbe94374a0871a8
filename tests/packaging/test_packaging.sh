#!/usr/bin/env bash
# test_packaging.sh BUILD_DIR CPACK DESKTOP_FILE
# Installs the server under a prefix of its own, checks the unit and the layout, then builds both
# Debian packages and checks what they hold. Checks that need a tool this machine lacks are skipped
# and reported (exit 77 when any was skipped and nothing failed).
set -uo pipefail
build=$1 cpack=$2 desktop=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0 skipped=()
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null 2>&1 || { skipped+=("$1"); return 1; }; }
expect_file() { [ -f "$1" ] || fail "missing $1"; }

# Another prefix than the configured one: everything goes under it, and the unit names its paths.
stage="$scratch/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/kiv --component server >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install --prefix /opt/kiv"; }
unit="$stage/opt/kiv/lib/systemd/system/kivserver.service"
for f in opt/kiv/bin/kivserver opt/kiv/bin/kivsql opt/kiv/lib/sysusers.d/kivproject.conf \
         opt/kiv/share/doc/KivProject/README.md etc/opt/kiv/kivproject/kivserver.conf; do
  expect_file "$stage/$f"
done
expect_file "$unit"
grep -q '^ExecStart=/opt/kiv/bin/kivserver serve ' "$unit" || fail "the unit's ExecStart does not name /opt/kiv/bin"
grep -q '^ExecStartPre=/opt/kiv/bin/kivserver init ' "$unit" || fail "the unit's ExecStartPre does not name /opt/kiv/bin"
grep -q '^EnvironmentFile=-/etc/opt/kiv/kivproject/kivserver.conf$' "$unit" || fail "the unit's settings file is not under /etc/opt/kiv"
grep -q '^LimitNOFILE=' "$unit" || echo "note: the unit sets no LimitNOFILE" >&2
if [ -n "$(find "$stage" -path '*/usr/local/*' -print -quit)" ]; then fail "files installed under /usr/local"; fi

if need systemd-analyze; then
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for kivserver.service: \([0-9.]*\).*/\1/p')
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security gave no exposure level"
  elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    fail "the unit's exposure level is $exposure, more than 2.0"
  fi
fi
if need desktop-file-validate; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
fi

# The two Debian packages.
if need dpkg-deb && need dpkg-shlibdeps; then
  (cd "$build" && "$cpack" -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
  client=$(ls "$scratch"/deb/kivproject_*.deb 2>/dev/null | head -n 1)
  server=$(ls "$scratch"/deb/kivserver_*.deb 2>/dev/null | head -n 1)
  [ -n "$client" ] || fail "no kivproject package"
  [ -n "$server" ] || fail "no kivserver package"
  if [ -n "$client" ] && [ -n "$server" ]; then
    root="$scratch/root"
    dpkg-deb -x "$client" "$root" && dpkg-deb -x "$server" "$root" || fail "dpkg-deb -x"
    for f in usr/bin/KivProject usr/share/applications/kivproject.desktop \
             usr/share/icons/hicolor/scalable/apps/kivproject.svg usr/share/doc/kivproject/copyright \
             usr/bin/kivserver usr/bin/kivsql usr/lib/systemd/system/kivserver.service \
             usr/lib/sysusers.d/kivproject.conf etc/kivproject/kivserver.conf usr/share/doc/kivserver/copyright \
             usr/share/doc/KivProject/kivserver.conf.example; do
      expect_file "$root/$f"
    done
    # Listings are read whole first: grep -q ending a pipe early would fail it under pipefail.
    client_files=$(dpkg-deb -c "$client") server_files=$(dpkg-deb -c "$server")
    server_control=$(dpkg-deb --ctrl-tarfile "$server" | tar -t)
    grep -q 'kivserver' <<<"$client_files" && fail "the client package holds server files"
    grep -q 'KivProject$' <<<"$server_files" && fail "the server package holds the client"
    grep -q '^ExecStart=/usr/bin/kivserver serve ' "$root/usr/lib/systemd/system/kivserver.service" ||
      fail "the packaged unit does not name /usr/bin/kivserver"
    client_depends=$(dpkg-deb -f "$client" Depends) server_depends=$(dpkg-deb -f "$server" Depends)
    grep -q 'libqt6widgets6' <<<"$client_depends" || fail "the client's dependencies lack libqt6widgets6"
    grep -q 'libxlsxwriter' <<<"$client_depends" || fail "the client's dependencies lack libxlsxwriter (its exports)"
    grep -q 'libsqlite3-0' <<<"$server_depends" || fail "the server's dependencies lack libsqlite3-0"
    grep -q 'libqt6widgets6' <<<"$server_depends" && fail "the server depends on Qt Widgets"
    grep -q 'postinst' <<<"$server_control" || fail "the server package has no postinst"
    conffiles=$(dpkg-deb -I "$server" conffiles)
    grep -qx '/etc/kivproject/kivserver.conf' <<<"$conffiles" || fail "the settings file is no conffile"
    if need lintian; then
      lintian --tag-display-limit 0 "$client" "$server" >"$scratch/lintian.log" 2>&1
      if grep -q '^E: ' "$scratch/lintian.log"; then grep '^E: ' "$scratch/lintian.log" >&2; fail "lintian found errors"; fi
    fi
  fi
fi

[ "$failures" -eq 0 ] || exit 1
if [ ${#skipped[@]} -gt 0 ]; then echo "skipped the checks that need: ${skipped[*]}"; exit 77; fi
echo "packaging: all checks passed"
