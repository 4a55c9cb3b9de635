#!/usr/bin/env bash
# Runs a program on Qt's offscreen platform, as scripts/run.sh does on a machine without a
# display:
#
#   bash scripts/offscreen.sh PROGRAM [ARGUMENTS...]
#
# A session without a runtime folder (XDG_RUNTIME_DIR unset) gets a private one of its own, the
# same for every run of the user, so a second start still finds the first. Qt's warning that the
# offscreen platform cannot pass size hints to a window manager (it has none) is kept off the
# terminal; everything else the program writes passes unchanged.
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  runtime=${TMPDIR:-/tmp}/ostrel-runtime-$(id -u)
  mkdir -p -m 700 "$runtime" 2>/dev/null || true
  # Only a real folder of this user that nobody else may enter; otherwise a fresh one.
  if [[ -L $runtime || ! -d $runtime || ! -O $runtime || $(stat -c %a "$runtime") != 700 ]]; then
    runtime=$(mktemp -d)
  fi
  export XDG_RUNTIME_DIR=$runtime
fi
# The filter ignores Ctrl+C and SIGTERM: it ends when the program's last line is through.
exec "$@" 2> >(
  trap '' INT TERM
  exec grep --line-buffered -v -x -F -e 'This plugin does not support propagateSizeHints()' >&2
)
