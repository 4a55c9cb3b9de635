#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer test build and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
# The layers depend on each other only downwards, and every source file is formatted.
python3 "$here/scripts/check-layers.py"
bash "$here/scripts/check-format.sh"
build=${OSTREL_TEST_BUILD:-$here/build-test}
jobs=$(nproc)
# Line tables only (-g1: the sanitizers' reports still name file and line) and the gold linker:
# both cut the processor time of the build, which decides how long a small CI machine takes.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
# The fuzz targets, each for a short time from its checked-in corpus (a clang build of only what
# they need, in its own build folder), with a fixed seed so that the same code gives the same run.
# They run first so that the test summary closes the output.
OSTREL_FUZZ_SEED=${OSTREL_FUZZ_SEED:-1} bash "$here/scripts/fuzz.sh" "${OSTREL_FUZZ_SECONDS:-25}"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
