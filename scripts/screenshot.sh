#!/usr/bin/env bash
# Takes the README's screenshot: KVT3_Demo measuring with peak hold against the
# simulated unit, on a private Xvfb without a window manager (so the image is
# the window's client area only).
#
#   scripts/screenshot.sh [output.png]        default: docs/screenshot.png
#
# Uses the binaries in build/ (building them first when missing), or in the
# folder named by KVT3_BUILD_DIR. Touches nothing of the user's own session:
# port links, settings and the single-copy lock live in a temporary folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

output=${1:-docs/screenshot.png}
build_dir=${KVT3_BUILD_DIR:-build}

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
ensure_packages xvfb xauth xdotool x11-utils imagemagick fonts-ipafont-gothic
if [[ "$build_dir" == build ]]; then
    ensure_packages "${KVT3_BUILD_PACKAGES[@]}"
    build_project KVT3_Demo kvt3-unit-sim
fi
program="$build_dir/bin/KVT3_Demo"
simulator="$build_dir/bin/kvt3-unit-sim"
for binary in "$program" "$simulator"; do
    if [[ ! -x "$binary" ]]; then
        echo "screenshot.sh: $binary is missing; build the project first" >&2
        exit 1
    fi
done

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt3-screenshot.XXXXXX")
# shellcheck source=scripts/screenshot-common.sh
source scripts/screenshot-common.sh
start_screen 1024x768x24

unset QT_QPA_PLATFORM QT_SCALE_FACTOR WAYLAND_DISPLAY XDG_SESSION_TYPE
mkdir -m 700 "$work_dir/config" "$work_dir/runtime"
export XDG_CONFIG_HOME="$work_dir/config" XDG_RUNTIME_DIR="$work_dir/runtime"
link_dir="$XDG_CONFIG_HOME/KVT3_Demo/ports"
unit_log="$work_dir/unit-traffic.txt"

"$simulator" --com 3 --link-dir "$link_dir" --log "$unit_log" \
    >"$work_dir/unit.log" 2>&1 &
sim_pid=$!
wait_for 10 test -e "$link_dir/COM3" || fail "the simulated unit made no COM3 link"

"$program" >"$work_dir/program.log" 2>&1 &
app_pid=$!
window=
find_window() {
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^KVT3 Demo$' 2>/dev/null |
        head -n 1)
    [[ -n "$window" ]]
}
wait_for 15 find_window || fail "no KVT3 Demo window"

# Clicks the middle of a control given by its client-area rectangle.
click() {
    local x=$1 y=$2 w=$3 h=$4
    xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
}
# seen COMMAND: the unit has received COMMAND.
seen() {
    grep -q " RX $1\$" "$unit_log" 2>/dev/null
}
replied_to_version() {
    seen 'V?' && [[ $(grep -c ' TX ' "$unit_log") -ge 3 ]]
}

click 532 88 75 25 # 接続確認
wait_for 10 replied_to_version || fail "the connection check did not reach the unit"
sleep 0.3
click 532 120 75 25 # 計測開始
wait_for 10 seen M || fail "measurement did not start"
click $((248 + 16)) $((208 + 32)) 67 25 # ピークホールド 開始
wait_for 10 seen PP || fail "peak hold did not start"
sleep 1.5 # some readings, so that maximum and minimum differ

mkdir -p "$(dirname "$output")"
import -window "$window" "$output" || fail "import failed"
stop
echo "screenshot.sh: wrote $output ($(identify -format '%wx%h' "$output"))"
