#!/usr/bin/env bash
# Takes the README's picture of kvt3-plot, docs/plot.png: kvt3ctl records the
# simulated unit with peaks for half a minute, with the unit unplugged for a
# few seconds in the middle (a gap), and kvt3-plot shows the file, on a
# private Xvfb without a window manager.
#
#   scripts/plot-screenshot.sh [output.png]     default: docs/plot.png
#
# Uses the binaries in build/ (building them first when missing), or in the
# folder named by KVT3_BUILD_DIR. Port links live in a temporary folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

output=${1:-docs/plot.png}
build_dir=${KVT3_BUILD_DIR:-build}

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
ensure_packages xvfb xauth xdotool x11-utils imagemagick
if [[ "$build_dir" == build ]]; then
    ensure_packages "${KVT3_BUILD_PACKAGES[@]}"
    build_project kvt3-plot kvt3ctl kvt3-unit-sim
fi
plot="$build_dir/bin/kvt3-plot"
ctl="$build_dir/bin/kvt3ctl"
simulator="$build_dir/bin/kvt3-unit-sim"
for binary in "$plot" "$ctl" "$simulator"; do
    if [[ ! -x "$binary" ]]; then
        echo "plot-screenshot.sh: $binary is missing; build the project first" >&2
        exit 1
    fi
done

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/kvt3-plot-screenshot.XXXXXX")
# shellcheck source=scripts/screenshot-common.sh
source scripts/screenshot-common.sh
start_screen 1280x800x24
# The recorder is stopped before the rest, so that its last line is whole.
rec_pid=''
stop_recorder() {
    if [[ -n "$rec_pid" ]]; then
        kill -TERM "$rec_pid" 2>/dev/null || true
        wait "$rec_pid" 2>/dev/null || true
        rec_pid=''
    fi
}
trap 'stop_recorder; cleanup' EXIT

unset QT_QPA_PLATFORM QT_SCALE_FACTOR WAYLAND_DISPLAY XDG_SESSION_TYPE
mkdir -m 700 "$work_dir/config" "$work_dir/runtime"
export XDG_CONFIG_HOME="$work_dir/config" XDG_RUNTIME_DIR="$work_dir/runtime"
link_dir="$XDG_CONFIG_HOME/KVT3_Demo/ports"

start_unit() {
    "$simulator" --com 3 --link-dir "$link_dir" >>"$work_dir/unit.log" 2>&1 &
    sim_pid=$!
    wait_for 10 test -e "$link_dir/COM3" || fail "the simulated unit made no COM3 link"
}
rows() {
    [[ -f "$work_dir/run.csv" ]] && wc -l <"$work_dir/run.csv" || echo 0
}
at_least() {
    (($(rows) >= $1))
}

start_unit
"$ctl" --quiet peak start >/dev/null 2>>"$work_dir/ctl.log" || fail "peak start failed"
"$ctl" --quiet record --peak --reconnect -o "$work_dir/run.csv" 2>>"$work_dir/ctl.log" &
rec_pid=$!
wait_for 30 at_least 60 || fail "kvt3ctl recorded nothing"
# Unplugged for a few seconds: the recorder writes gap lines meanwhile.
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sleep 4
start_unit
before=$(rows)
wait_for 60 at_least $((before + 60)) || fail "the recording did not go on"

"$plot" --window all "$work_dir/run.csv" >"$work_dir/plot.log" 2>&1 &
app_pid=$!
window=
find_window() {
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^run.csv - kvt3-plot$' 2>/dev/null |
        head -n 1)
    [[ -n "$window" ]]
}
wait_for 15 find_window || fail "no kvt3-plot window"
xdotool windowsize "$window" 1000 520
# The readout under the pointer, over the newest readings.
xdotool mousemove --window "$window" 820 200
sleep 2

mkdir -p "$(dirname "$output")"
import -window "$window" "$output" || fail "import failed"
stop_recorder
stop
echo "plot-screenshot.sh: wrote $output ($(identify -format '%wx%h' "$output"))"
