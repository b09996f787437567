#!/usr/bin/env bash
# Takes docs/port-tooltip.png: the status line's tooltip after a connection
# check on a port the user may not open. The program runs as nobody, without
# supplementary groups, against a device node owned by root:dialout with mode
# 0660 (a ttyUSB0 in a temporary folder, linked as COM3), on a private Xvfb.
#
#   scripts/port-tooltip-screenshot.sh [--locale LANG] [output.png]
#
# --locale runs the program with LANG set to it (and no other locale
# variable), default C.UTF-8: the tooltip is then in that language, e.g.
# --locale ja_JP.UTF-8. The default output is docs/port-tooltip.png, or
# docs/port-tooltip-<language>.png for another language than English.
#
# Needs root, to make the node and to start the program as another user. Uses
# the binaries in build/ (or KVT3_BUILD_DIR), building them first when missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

locale=C.UTF-8
if [[ "${1:-}" == --locale ]]; then
    [[ -n "${2:-}" ]] || {
        echo "port-tooltip-screenshot.sh: --locale needs a locale, e.g. ja_JP.UTF-8" >&2
        exit 2
    }
    locale=$2
    shift 2
fi
language=${locale%%[_.@]*}
case "$language" in
C | POSIX | en) output=${1:-docs/port-tooltip.png} ;;
*) output=${1:-docs/port-tooltip-$language.png} ;;
esac
build_dir=${KVT3_BUILD_DIR:-build}
if [[ $(id -u) -ne 0 ]]; then
    echo "port-tooltip-screenshot.sh: needs root (runs the program as nobody)" >&2
    exit 1
fi

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
ensure_packages xvfb xauth xdotool x11-utils imagemagick fonts-ipafont-gothic util-linux
if [[ "$build_dir" == build ]]; then
    ensure_packages "${KVT3_BUILD_PACKAGES[@]}"
    build_project KVT3_Demo
fi
program=$(realpath "$build_dir/bin/KVT3_Demo")
[[ -x "$program" ]] || {
    echo "port-tooltip-screenshot.sh: $program is missing; build the project first" >&2
    exit 1
}

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt3-tooltip.XXXXXX")
chmod 755 "$work_dir"
# shellcheck source=scripts/screenshot-common.sh
source scripts/screenshot-common.sh
start_screen 1024x768x24

# The adapter's node as udev makes it, and nobody's own folders.
mkdir -p "$work_dir/dev" "$work_dir/config/KVT3_Demo/ports" "$work_dir/runtime"
mknod -m 0660 "$work_dir/dev/ttyUSB0" c 188 0 || fail "cannot make a device node"
chown root:dialout "$work_dir/dev/ttyUSB0"
ln -s "$work_dir/dev/ttyUSB0" "$work_dir/config/KVT3_Demo/ports/COM3"
chmod -R a+rX "$work_dir/dev" "$work_dir/config"
chown nobody "$work_dir/runtime"
chmod 700 "$work_dir/runtime"

unset QT_QPA_PLATFORM QT_SCALE_FACTOR WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_SESSION_ID
unset LANGUAGE LC_ALL LC_MESSAGES
env LANG="$locale" XDG_CONFIG_HOME="$work_dir/config" XDG_RUNTIME_DIR="$work_dir/runtime" HOME="$work_dir" \
    QT_LOGGING_RULES="kvt3.serial.debug=true" \
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$program" \
    >"$work_dir/program.log" 2>&1 &
app_pid=$!
window=
find_window() {
    window=$(xdotool search --onlyvisible --name '^KVT3 Demo$' 2>/dev/null | head -n 1)
    [[ -n "$window" ]]
}
wait_for 15 find_window || fail "no KVT3 Demo window"

# The log is English under every locale.
refused() {
    grep -q 'cannot open COM3 .*permission denied' "$work_dir/program.log"
}
# 接続確認, COM3 being preselected.
xdotool mousemove --window "$window" $((532 + 37)) $((88 + 12)) click 1
wait_for 10 refused || fail "the check did not fail with permission denied"

# Rest the pointer on the status line until its tooltip shows.
tooltip=
find_tooltip() {
    tooltip=$(xdotool search --onlyvisible --name '' 2>/dev/null | grep -vx "$window" |
        while read -r id; do
            xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && echo "$id"
        done | head -n 1)
    [[ -n "$tooltip" ]]
}
xdotool mousemove --window "$window" 60 24
sleep 0.2
xdotool mousemove --window "$window" 64 26
wait_for 10 find_tooltip || fail "no tooltip over the status line"
sleep 0.3 # the tooltip fades in

# The window and the tooltip, which may reach beyond it.
geometry() {
    local info
    info=$(xwininfo -id "$1")
    echo "$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")" \
        "$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")" \
        "$(awk '/Width:/ {print $2}' <<<"$info")" \
        "$(awk '/Height:/ {print $2}' <<<"$info")"
}
read -r wx wy ww wh < <(geometry "$window")
read -r tx ty tw th < <(geometry "$tooltip")
left=$((wx < tx ? wx : tx))
top=$((wy < ty ? wy : ty))
right=$((wx + ww > tx + tw ? wx + ww : tx + tw))
bottom=$((wy + wh > ty + th ? wy + wh : ty + th))
mkdir -p "$(dirname "$output")"
import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$output" ||
    fail "import failed"
stop
echo "port-tooltip-screenshot.sh: wrote $output ($(identify -format '%wx%h' "$output"))"
