#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS seconds from its checked-in corpus
# (tests/fuzz/corpus/<target>/). New corpus entries and crash inputs go to a scratch folder
# (OSTREL_FUZZ_SCRATCH, default <build>/fuzz-scratch), never into the checked-in corpus.
# Fails when a target crashes; the crash input is then named in the output.
# With OSTREL_FUZZ_SEED set (the test script sets it), every target starts from the checked-in
# corpus alone with that seed, so a run on unchanged code walks the same inputs each time.
#   scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
build=${OSTREL_FUZZ_BUILD:-$here/build-fuzz}
scratch=${OSTREL_FUZZ_SCRATCH:-$build/fuzz-scratch}
jobs=${OSTREL_FUZZ_JOBS:-$(nproc)}
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_ftp_control fuzz_inifile fuzz_store_files fuzz_vyr_replies fuzz_scanners)
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_FUZZ=ON -DOSTREL_PARTS="engine;components;server;playlist" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp:print_suppressions=0}

seed=()
if [[ -n ${OSTREL_FUZZ_SEED:-} ]]; then
  seed=(-seed="$OSTREL_FUZZ_SEED")
  export QT_HASH_SEED=0
fi

# The targets run side by side, as many at once as there are processors (each is one process),
# and report in their order once all have ended.
for t in "${targets[@]}"; do
  corpus=$here/tests/fuzz/corpus/$t
  work=$scratch/$t
  if ((${#seed[@]})); then rm -rf "$work"; fi
  mkdir -p "$work/corpus" "$work/crashes" "$corpus"
  rm -f "$work/status"
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 1; done
  # The scratch corpus comes first: libFuzzer writes new entries into the first folder only.
  (
    status=0
    "$build/tests/fuzz/$t" "$work/corpus" "$corpus" -max_total_time="$seconds" "${seed[@]}" \
      -timeout=60 -rss_limit_mb=4096 -artifact_prefix="$work/crashes/" -print_final_stats=1 \
      >"$work/log.txt" 2>&1 || status=$?
    echo "$status" >"$work/status"
  ) &
done
wait

failed=()
for t in "${targets[@]}"; do
  work=$scratch/$t
  echo "== $t: $seconds s ${seed[*]}"
  if [[ $(cat "$work/status" 2>/dev/null) == 0 ]]; then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/log.txt" || true
  else
    failed+=("$t")
    grep -E -B2 -A30 'ERROR|runtime error|fuzz check failed' "$work/log.txt" | head -80 || true
    ls -1 "$work/crashes"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets that crashed: ${failed[*]} (inputs in $scratch/<target>/crashes)" >&2
  exit 1
fi
echo "fuzz targets ran clean: ${targets[*]}"
