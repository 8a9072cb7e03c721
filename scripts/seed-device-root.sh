#!/usr/bin/env bash
# Seeds the device root that `kernwell` will use (the same choice it makes: --device-root DIR,
# else KERNWELL_DEVICE_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/kernwell/device) with
# stand-in system fonts, a few user fonts, the Tweak Mode library and a lock-screen widget, when
# the root is the tool's to fill (new, without system fonts of its own, or a seeding of it cut
# short, which is completed); a root with fonts of its own is left as it stands, with a line
# saying so. Fails, naming the trouble, when it cannot seed a root of the tool's. Takes the
# program's arguments and ignores all but --device-root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=""
while [ $# -gt 0 ]; do
  case "$1" in
    --device-root) root="${2:-}"; shift $(( $# > 1 ? 2 : 1 )) ;;
    --device-root=*) root="${1#--device-root=}"; shift ;;
    *) shift ;;
  esac
done
if [ -z "$root" ]; then
  if [ -n "${KERNWELL_DEVICE_ROOT:-}" ]; then
    root="$KERNWELL_DEVICE_ROOT"
  else
    root="${XDG_DATA_HOME:-${HOME:-/tmp}/.local/share}/kernwell/device"
  fi
fi
exec /usr/bin/python3 -B tools/seed-device-root.py "$root"
