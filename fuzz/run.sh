#!/usr/bin/env bash
# Fuzzes the parsers: builds the fuzz targets when needed (clang, build folder build-fuzz, or
# QM_FUZZ_BUILD), then runs each target for SECONDS (default 60) starting from its seeds in
# fuzz/corpus/<name>/. New inputs go to a scratch folder, never into the repository's seeds;
# crashes go to a folder printed at the start and the end. Exit status 1 when any target crashed.
#
# Usage: fuzz/run.sh [SECONDS] [TARGET...]    TARGET: a name such as "url" (default: all)
# Environment: QM_FUZZ_WORK   the scratch folder (default: a new one under the temp folder)
#              QM_FUZZ_FLAGS  more libFuzzer flags, e.g. "-max_len=512"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
all=(http_head http_chunk content_disposition ftp_reply url task_record job_file remark_file config)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
    if [[ ! " ${all[*]} " =~ " $t " ]]; then
        echo "unknown target '$t'; known: ${all[*]}" >&2
        exit 2
    fi
done

build=${QM_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
    CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON -DQM_BUILD_GUI=OFF -DBUILD_TESTING=OFF \
        >/dev/null
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("${t}_fuzz"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}"

work=${QM_FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz-run-XXXXXX")}
echo "scratch folder: $work (new inputs in <target>/corpus, crashes in <target>/crashes)"

failed=()
for t in "${targets[@]}"; do
    # The targets' own scratch folders go under the work folder too: a crash skips their removal.
    mkdir -p "$work/$t/corpus" "$work/$t/crashes" "$work/$t/tmp"
    echo "== $t: ${seconds}s"
    before=$(find "$work/$t/crashes" -type f | wc -l)
    status=0
    # shellcheck disable=SC2086
    TMPDIR="$work/$t/tmp" "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$t/crashes/" ${QM_FUZZ_FLAGS:-} \
        "$work/$t/corpus" "fuzz/corpus/$t" >"$work/$t/log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
    echo "   executions: ${runs:-?}, exit status $status, log $work/$t/log"
    if [ "$status" -ne 0 ] || [ "$(find "$work/$t/crashes" -type f | wc -l)" -gt "$before" ]; then
        failed+=("$t")
        grep -m 5 -E 'ERROR|runtime error|check failed|SUMMARY' "$work/$t/log" | sed 's/^/   /' || true
    fi
done

echo "crashes: $work/<target>/crashes"
if [ ${#failed[@]} -gt 0 ]; then
    echo "targets that crashed: ${failed[*]}"
    exit 1
fi
