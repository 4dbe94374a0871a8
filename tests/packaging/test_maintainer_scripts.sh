#!/usr/bin/env bash
# test_maintainer_scripts.sh CLIENT_DEB SERVER_DEB SCRATCH
# Installs both packages with dpkg into a scratch root, as a machine running systemd would have them,
# with systemctl, deb-systemd-invoke, deb-systemd-helper and systemd-sysusers replaced by stubs that
# record their calls; then an upgrade (the server package rebuilt with a higher version), a removal and
# a purge, checking what each does to the service, the settings and the data. Runs as root.
set -uo pipefail
client=$1 server=$2 scratch=$3
root="$scratch/root" stubs="$scratch/bin" calls="$scratch/calls"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$stubs" "$root/run/systemd/system"
touch "$root/var/lib/dpkg/status"
for tool in systemctl deb-systemd-invoke deb-systemd-helper systemd-sysusers; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$stubs/$tool"
  chmod 755 "$stubs/$tool"
done

# Maintainer scripts run outside the root (DPKG_ROOT names it) with the stubs first on PATH. The
# libraries the programs need are this machine's, not the scratch root's: dependencies are not checked.
run_dpkg() {
  : >"$calls"
  PATH="$stubs:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" \
    >"$scratch/dpkg.out" 2>"$scratch/dpkg.err" || { cat "$scratch/dpkg.out" "$scratch/dpkg.err" >&2; fail "dpkg $*"; }
}
called() { grep -qx "$1" "$calls"; }
calls_of() { grep -c "$1" "$calls"; }

# A first install: the user is created, the service stays off (no start, no enable).
run_dpkg -i "$client" "$server"
called "systemd-sysusers --root=$root kivproject.conf" || fail "the first install created no kivproject user"
grep -Eq 'deb-systemd-invoke (start|restart|try-restart)|enable' "$calls" &&
  fail "the first install started or enabled the service: $(cat "$calls")"
grep -q 'edit /etc/kivproject/kivserver.conf' "$scratch/dpkg.out" || fail "the first install does not say what to do next"
for f in etc/kivproject/kivserver.conf etc/kivproject/client.conf usr/bin/kivserver; do
  [ -f "$root/$f" ] || fail "installed: no /$f"
done

# The administrator's edits and the service's data, as a running site has them.
echo 'KIV_LISTEN=0.0.0.0:10443' >>"$root/etc/kivproject/kivserver.conf"
echo 'intranet_host = 10.0.0.5' >>"$root/etc/kivproject/client.conf"
mkdir -p "$root/var/lib/kivproject" "$root/etc/systemd/system/multi-user.target.wants"
echo data >"$root/var/lib/kivproject/kiv.db"
echo 'db1:5432:kivproject:kiv:secret' >"$root/var/lib/kivproject/.pgpass"
ln -s /usr/lib/systemd/system/kivserver.service "$root/etc/systemd/system/multi-user.target.wants/kivserver.service"

# An upgrade: the running server is left alone until the new version is in place, then restarted if
# it runs (try-restart); the edited settings are kept.
unpacked="$scratch/unpacked"
dpkg-deb -R "$server" "$unpacked"
version=$(dpkg-deb -f "$server" Version)
sed -i "s/^Version: .*/Version: ${version}+upgrade/" "$unpacked/DEBIAN/control"
dpkg-deb --root-owner-group -b "$unpacked" "$scratch/kivserver-upgrade.deb" >/dev/null || fail "rebuilding the package"
run_dpkg -i "$scratch/kivserver-upgrade.deb"
called "deb-systemd-invoke try-restart kivserver.service" || fail "the upgrade did not restart a running server: $(cat "$calls")"
grep -q 'stop' "$calls" && fail "the upgrade stopped the server before the new version was in place: $(cat "$calls")"
[ "$(calls_of 'try-restart')" -eq 1 ] || fail "the upgrade restarted the server more than once"
grep -q '^KIV_LISTEN=0.0.0.0:10443$' "$root/etc/kivproject/kivserver.conf" || fail "the upgrade lost the edited settings"
grep -q 'edit /etc/kivproject' "$scratch/dpkg.out" && fail "the upgrade repeats the first install's note"

# A removal stops the service and keeps the settings and the data.
run_dpkg -r kivserver
called "deb-systemd-invoke stop kivserver.service" || fail "the removal did not stop the service: $(cat "$calls")"
called "systemctl --system daemon-reload" || fail "the removal did not reload systemd"
[ -e "$root/usr/bin/kivserver" ] && fail "the removal left /usr/bin/kivserver"
[ -f "$root/etc/kivproject/kivserver.conf" ] || fail "the removal removed the settings"

# A purge removes the settings, the PostgreSQL password and the unit's enablement, keeps the database,
# the client's file and the user, and says where the data stays.
run_dpkg -P kivserver
[ -e "$root/etc/kivproject/kivserver.conf" ] && fail "the purge left the settings"
[ -e "$root/var/lib/kivproject/.pgpass" ] && fail "the purge left the .pgpass"
[ -L "$root/etc/systemd/system/multi-user.target.wants/kivserver.service" ] && fail "the purge left the unit enabled"
[ -f "$root/var/lib/kivproject/kiv.db" ] || fail "the purge removed the database"
grep -q '^intranet_host = 10.0.0.5$' "$root/etc/kivproject/client.conf" || fail "the purge touched the client's endpoints file"
grep -q 'kept' "$scratch/dpkg.out" && grep -q '/var/lib/kivproject' "$scratch/dpkg.out" ||
  { cat "$scratch/dpkg.out" >&2; fail "the purge does not say where the data stays"; }
grep -q 'userdel\|deluser' "$calls" && fail "the purge removed the system user"

# Without systemd running (a container, a chroot) no service is touched.
rm -r "$root/run/systemd/system"
run_dpkg -i "$server"
run_dpkg -r kivserver
grep -q 'deb-systemd-invoke' "$calls" && fail "without systemd, the removal called deb-systemd-invoke"
run_dpkg -P kivserver kivproject
[ -e "$root/etc/kivproject" ] && fail "the purge of both packages left /etc/kivproject"

[ "$failures" -eq 0 ]
