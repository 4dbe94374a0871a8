#!/usr/bin/env bash
# test_packaging.sh BUILD_DIR CPACK DESKTOP_FILE
# Installs the server under a prefix of its own, checks the unit and the layout, then builds both
# Debian packages and checks what they hold (manual pages, conffiles, Recommends, hardening, lintian),
# and installs, upgrades, removes and purges them with dpkg in a scratch root, with systemctl and its
# helpers replaced by stubs that record their calls. Checks that need a tool this machine lacks are
# skipped and reported (exit 77 when any was skipped and nothing failed).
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
         opt/kiv/share/doc/KivProject/README.md opt/kiv/share/doc/KivProject/operations.md etc/opt/kiv/kivproject/kivserver.conf \
         opt/kiv/share/man/man1/kivserver.1.gz opt/kiv/share/man/man1/kivsql.1.gz; do
  expect_file "$stage/$f"
done
expect_file "$unit"
grep -q '^ExecStart=/opt/kiv/bin/kivserver serve ' "$unit" || fail "the unit's ExecStart does not name /opt/kiv/bin"
grep -q '^ExecStartPre=/opt/kiv/bin/kivserver init ' "$unit" || fail "the unit's ExecStartPre does not name /opt/kiv/bin"
grep -q '^EnvironmentFile=-/etc/opt/kiv/kivproject/kivserver.conf$' "$unit" || fail "the unit's settings file is not under /etc/opt/kiv"
grep -q '^LimitNOFILE=' "$unit" || echo "note: the unit sets no LimitNOFILE" >&2
# init runs before each start and may rebuild the member rows for minutes: not systemd's 90 s.
grep -q '^TimeoutStartSec=30min$' "$unit" || fail "the unit gives its start (init) no time-out of its own"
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
             etc/kivproject/client.conf usr/share/man/man1/KivProject.1.gz \
             usr/bin/kivserver usr/bin/kivsql usr/lib/systemd/system/kivserver.service \
             usr/lib/sysusers.d/kivproject.conf etc/kivproject/kivserver.conf usr/share/doc/kivserver/copyright \
             usr/share/doc/KivProject/kivserver.conf.example usr/share/man/man1/kivserver.1.gz \
             usr/share/man/man1/kivsql.1.gz; do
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
    [ "$(dpkg-deb -f "$server" Recommends)" = "sqlite3, postgresql-client" ] ||
      fail "the server does not recommend sqlite3 and postgresql-client (the backup tools)"
    for script in postinst prerm postrm; do
      grep -q "$script" <<<"$server_control" || fail "the server package has no $script"
    done
    conffiles=$(dpkg-deb -I "$server" conffiles)
    grep -qx '/etc/kivproject/kivserver.conf' <<<"$conffiles" || fail "the settings file is no conffile"
    client_conffiles=$(dpkg-deb -I "$client" conffiles 2>/dev/null)
    grep -qx '/etc/kivproject/client.conf' <<<"$client_conffiles" || fail "the client's endpoints file is no conffile"
    # The packaged client reads the file its package installs.
    grep -q '/etc/kivproject/client.conf' <<<"$("$root/usr/bin/KivProject" --help)" ||
      fail "the packaged KivProject does not read /etc/kivproject/client.conf"
    # Every setting of the packaged file is commented out: an unedited file changes nothing.
    grep -Eq '^[[:space:]]*[a-z_]+[[:space:]]*=' "$root/etc/kivproject/client.conf" &&
      fail "the packaged client.conf sets something"
    grep -q '^# intranet_host = ' "$root/etc/kivproject/client.conf" || fail "client.conf does not show intranet_host"

    # A client built for the loopback address says so when it starts (unless this machine has its own
    # endpoints file, which the packaged client then reads).
    if [ ! -e /etc/kivproject/client.conf ]; then
      QT_QPA_PLATFORM=offscreen "$root/usr/bin/KivProject" >/dev/null 2>"$scratch/client.err" &
      client_pid=$!
      for _ in $(seq 100); do grep -q 'loopback' "$scratch/client.err" && break; sleep 0.1; done
      kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null
      grep -q 'KivProject: the server endpoints are loopback addresses' "$scratch/client.err" ||
        { cat "$scratch/client.err" >&2; fail "the loopback client gave no warning at start-up"; }
    fi

    # The manual pages render without a warning.
    if need man; then
      for page in KivProject kivserver kivsql; do
        rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>"$scratch/man.err")
        [ -s "$scratch/man.err" ] && { cat "$scratch/man.err" >&2; fail "man warns about $page(1)"; }
        grep -q "^NAME" <<<"$rendered" || fail "$page(1) has no NAME section"
      done
      grep -q 'kivserver member' <<<"$(man -l "$root/usr/share/man/man1/kivserver.1.gz" 2>/dev/null)" ||
        fail "kivserver(1) does not describe the member commands"
      grep -q '\-\-keep-going' <<<"$(man -l "$root/usr/share/man/man1/kivsql.1.gz" 2>/dev/null)" ||
        fail "kivsql(1) does not describe --keep-going"
    fi

    # Debian's hardening: PIE, full RELRO with immediate binding, the stack protector, and fortified
    # calls in the server.
    if command -v hardening-check >/dev/null; then
      for program in usr/bin/KivProject usr/bin/kivserver usr/bin/kivsql; do
        hardening-check --quiet --nofortify "$root/$program" >&2 || fail "hardening-check: $program"
      done
    elif need readelf; then
      for program in usr/bin/KivProject usr/bin/kivserver usr/bin/kivsql; do
        header=$(readelf -h "$root/$program") dynamic=$(readelf -d "$root/$program")
        segments=$(readelf -lW "$root/$program") symbols=$(readelf --dyn-syms -W "$root/$program")
        grep -q 'Type:[[:space:]]*DYN' <<<"$header" || fail "$program is no position-independent executable"
        grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no read-only relocations"
        grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program is not bound at load time (-z now)"
        grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program is built without the stack protector"
      done
      grep -Eq '__[a-z]+_chk@' <<<"$(readelf --dyn-syms -W "$root/usr/bin/kivserver")" ||
        fail "kivserver has no fortified calls (_FORTIFY_SOURCE)"
    fi

    if need lintian; then
      lintian --tag-display-limit 0 "$client" "$server" >"$scratch/lintian.log" 2>&1
      if grep -Eq '^(E|W): ' "$scratch/lintian.log"; then
        grep -E '^(E|W): ' "$scratch/lintian.log" >&2
        fail "lintian found errors or warnings"
      fi
    fi

    # dpkg in a scratch root changes the owners of what it unpacks: as root only.
    if [ "$(id -u)" -eq 0 ]; then
      bash "$(dirname "$0")/test_maintainer_scripts.sh" "$client" "$server" "$scratch/dpkg" ||
        fail "the packages' installation, upgrade, removal or purge"
    else
      skipped+=("root (dpkg --root)")
    fi
  fi
fi

[ "$failures" -eq 0 ] || exit 1
if [ ${#skipped[@]} -gt 0 ]; then echo "skipped the checks that need: ${skipped[*]}"; exit 77; fi
echo "packaging: all checks passed"
