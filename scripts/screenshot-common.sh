# shellcheck shell=bash
# What scripts/screenshot.sh and scripts/port-tooltip-screenshot.sh share:
# stopping what they started, failing with its logs, waiting, and a private X
# server. Sourced once work_dir is made; sets the traps. The scripts keep the
# pids of what they start in app_pid and sim_pid.

# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh

xvfb_pid='' sim_pid='' app_pid=''
stop() {
    local pid
    for pid in "$app_pid" "$sim_pid" "$xvfb_pid"; do
        [[ -n "$pid" ]] || continue
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    app_pid='' sim_pid='' xvfb_pid=''
}
# shellcheck disable=SC2154  # work_dir is made by the sourcing script
cleanup() {
    stop
    rm -rf -- "$work_dir"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# fail MESSAGE...: says what went wrong, with the end of each log, and exits.
fail() {
    echo "${0##*/}: $*" >&2
    for log in "$work_dir"/*.log; do
        [[ -s "$log" ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

# wait_for SECONDS COMMAND...: retries COMMAND every 0.1 s.
wait_for() {
    local tries=$(($1 * 10))
    shift
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# start_screen SCREEN: the private X server, or fail.
start_screen() {
    start_xvfb "$work_dir" "$1" || fail "$xvfb_failure"
}
