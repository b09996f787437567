#!/usr/bin/env bash
# Soak run: the real KVT3_Demo, built with clang, AddressSanitizer and UBSan,
# measuring with peak hold against the simulated unit under a private Xvfb,
# with line noise and an unplug-and-reconnect every few minutes driven from
# outside. Not part of ./test. Writes a report (default build-soak/soak/report.md)
# and exits non-zero if a figure is missed.
#
# Usage: bench/soak/run.sh [--plain] [--minutes N] [options of bench/soak/soak.py]
#        bench/soak/run.sh --help
# --plain soaks the normal g++ build (build-soak-plain/) instead, for resident
# memory without the sanitizers' own bookkeeping.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
cd "$top"

if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    echo
    exec python3 "$here/soak.py" --help
fi

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
ensure_packages "${KVT3_BUILD_PACKAGES[@]}" xvfb xauth xdotool x11-utils \
    clang libclang-rt-14-dev python3

if [[ "${1:-}" == "--plain" ]]; then
    shift
    build="$top/build-soak-plain"
    kind="g++ $(g++ -dumpversion), RelWithDebInfo, no sanitizers"
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBUILD_TESTING=OFF >/dev/null
    fi
else
    build="$top/build-soak"
    kind="clang $(clang++ -dumpversion) -fsanitize=address,undefined"
    sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
            -DCMAKE_CXX_FLAGS="$sanitize" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    fi
fi
cmake --build "$build" -j2 --target KVT3_Demo kvt3-unit-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/kvt3-soak.XXXXXX")
xvfb_pid=
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh
if ! start_xvfb "$work" 1280x1024x24; then
    echo "bench/soak/run.sh: $xvfb_failure" >&2
    cat "$work/xvfb.log" >&2 || true
    exit 1
fi
unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_SESSION_ID
mkdir -m 700 "$work/config" "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"

export KVT3_SOAK_COMMAND="bench/soak/run.sh $*"
status=0
python3 "$here/soak.py" --app "$build/bin/KVT3_Demo" --sim "$build/bin/kvt3-unit-sim" \
    --out "$build/soak" --build-kind "$kind" "$@" || status=$?
cleanup
exit "$status"
