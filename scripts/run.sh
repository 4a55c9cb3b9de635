#!/usr/bin/env bash
# Installs what is needed, builds Ostrel and starts it.
#
# With a display the window opens. Without one (DISPLAY and WAYLAND_DISPLAY unset) Ostrel runs
# on Qt's offscreen platform through scripts/offscreen.sh (a private runtime folder when the
# session has none, Qt's warnings about the missing window manager kept off the terminal); when
# its data folder holds no settings file yet, a first one is written for a machine without a
# screen: the server starts on its own, the web administration is on with a generated login, and
# a member "demo" with a generated password gets a home folder in the data folder. The passwords
# are printed once. An existing settings file is never changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=$here/build
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
program=$build/server/ostrel
if ! cmake --build "$build" -j "$(nproc)" --target ostrel; then
  echo "Ostrel could not be built; building what does build (errors above)." >&2
  cmake --build "$build" -j "$(nproc)" -k 0 || true
  echo "The FTP engine alone can be tried with:"
  echo "  $build/tests/ftp-fixture --root DIR --port 2121"
  exit 1
fi

data=${XDG_DATA_HOME:-$HOME/.local/share}/Ostrel
settings=$data/FtpSettings.LST

password() { head -c 18 /dev/urandom | base64 | tr -d '/+=' | cut -c1-16; }
# The stored form of a password (salted PBKDF2-SHA256), so no file ever holds it in the clear.
password_hash() {
  python3 -c 'import base64, hashlib, os, sys
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), salt, 12000, 32)
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
print("$pbkdf2-sha256$12000$%s$%s" % (b64(salt), b64(key)))' "$1"
}

# Ports below 1024 need root, or a system that lets everyone bind them.
can_bind() {
  local port=$1
  [[ $(id -u) -eq 0 ]] && return 0
  local first
  first=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
  ((port >= first))
}

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display found: Ostrel runs without a window (Qt offscreen platform)."
  ftpport=21
  if [[ ! -e $settings ]]; then
    mkdir -p "$data"
    chmod 700 "$data"
    can_bind 21 || ftpport=2121
    webpass=$(password)
    demopass=$(password)
    demohome=$data/demo
    mkdir -p "$demohome"
    umask 077
    {
      printf '[ftpsettings]\r\n'
      printf 'startonstartup=1\r\n'
      printf 'webinterfaceenabled=1\r\n'
      printf 'webinterfaceusers=admin=%s;\r\n' "$(password_hash "$webpass")"
      if [[ $ftpport -ne 21 ]]; then printf 'serverport=%s\r\n' "$ftpport"; fi
    } >"$settings"
    if [[ ! -e $data/FtpMembers.LST ]]; then
      {
        printf '[ftpmembers]\r\nftpmembers=1\r\n[ftpmember0]\r\n'
        printf 'user=demo\r\npass=%s\r\nhome=%s\r\naddr=-\r\n' "$(password_hash "$demopass")" "$demohome"
        for r in download upload rename changedirectory makedirectory deletefile deletedirectory; do
          printf 'allow_%s=1\r\nvllow_%s=1\r\n' "$r" "$r"
        done
        printf 'allow_belowhome=0\r\nvllow_belowhome=0\r\n'
      } >"$data/FtpMembers.LST"
      echo "Member:  demo / $demopass (home $demohome)"
    fi
    echo "Web administration login: admin / $webpass"
    echo "These passwords are shown only now; only their hashes are stored."
    if [[ $ftpport -ne 21 ]]; then
      echo "Port 21 needs root here, so the FTP server uses port $ftpport."
    fi
  else
    echo "Using the existing settings in $settings (left unchanged)."
    ftpport=$(sed -n 's/^serverport=\([0-9]*\).*/\1/p' "$settings" | tail -1)
    ftpport=${ftpport:-21}
  fi
  webport=$(sed -n 's/^webinterfaceport=\([0-9]*\).*/\1/p' "$settings" | tail -1)
  echo "Connect:  curl -u demo:PASSWORD ftp://127.0.0.1:$ftpport/"
  echo "Web administration (when enabled): http://127.0.0.1:${webport:-4993}/"
  echo "Data folder: $data. Stop with Ctrl+C or SIGTERM (everything is saved)."
  exec bash "$here/scripts/offscreen.sh" "$program" "$@"
fi
exec "$program" "$@"
