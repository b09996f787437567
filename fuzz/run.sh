#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan into
# build-fuzz/ and runs them side by side for the given time (default 600 s).
# Exits non-zero if any target found a crash, a hang or a sanitizer report.
#
# Usage: fuzz/run.sh [seconds] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-600}
shift || true
if [[ ! "$seconds" =~ ^[0-9]+$ ]]; then
    echo "fuzz/run.sh: the first argument is the run time in seconds" >&2
    exit 2
fi

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
ensure_packages "${KVT3_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

build="build-fuzz"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DKVT3_FUZZ=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" --target fuzz_judging fuzz_exchange fuzz_recording

out="$build/fuzz"
mkdir -p "$out/artifacts" "$out/logs"
pids=()
for target in fuzz_judging fuzz_exchange fuzz_recording; do
    name=${target#fuzz_}
    corpus="$out/corpus-$name"
    mkdir -p "$corpus"
    # Replies are short; longer inputs only cost memory (libFuzzer keeps them).
    limits=()
    [[ "$name" == judging ]] && limits=(-max_len=512)
    [[ "$name" == recording ]] && limits=(-max_len=4096)
    dict=fuzz/exchange.dict
    [[ "$name" == recording ]] && dict=fuzz/recording.dict
    # A hang is any input that runs for more than 10 s; the exchange target
    # itself gives up on an exchange after 5 s.
    "$out/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -dict="$dict" -artifact_prefix="$out/artifacts/$name-" "${limits[@]}" "$@" \
        "$corpus" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1 &
    pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
for name in judging exchange recording; do
    echo "== $name =="
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done |^fuzz_exchange: [0-9]|ERROR|SUMMARY' \
        "$out/logs/$name.log" | tail -n 8 || true
done
if ((status != 0)); then
    echo "fuzz/run.sh: a target failed; see $out/logs and $out/artifacts" >&2
fi
exit "$status"
