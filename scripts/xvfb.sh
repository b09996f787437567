# shellcheck shell=bash
# A private X server, for ./test, the screenshot scripts and the soak run.
# Sourced; not meant to be run on its own.

# start_xvfb FOLDER SCREEN: starts Xvfb (screen SCREEN, e.g. 1280x1024x24) on
# a display number it picks itself and writes to a fifo in FOLDER, with its
# log in FOLDER/xvfb.log, and exports DISPLAY once the server answers. Sets
# xvfb_pid for the caller to stop it. Returns 1 with the reason in
# xvfb_failure when the server does not start or does not answer.
# -noreset: without it the server resets whenever its last client goes, and
# refuses every connection meanwhile; the callers start and end many programs
# on it.
start_xvfb() {
    local folder=$1 screen=$2 display_number='' tries
    # shellcheck disable=SC2034  # read by the scripts that source this file
    xvfb_failure=''
    mkfifo "$folder/displayfd"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
        3>"$folder/displayfd" </dev/null >"$folder/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 30 display_number <"$folder/displayfd" || true
    if [[ ! "$display_number" =~ ^[0-9]+$ ]]; then
        xvfb_failure="Xvfb did not start"
        return 1
    fi
    export DISPLAY=":$display_number"
    for ((tries = 0; tries < 100; tries++)); do
        xdpyinfo >/dev/null 2>&1 && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    xdpyinfo >/dev/null 2>&1 && return 0
    # shellcheck disable=SC2034
    xvfb_failure="Xvfb on $DISPLAY does not answer"
    return 1
}
