#!/usr/bin/env bash
# Fails when a tracked C++ source file is not formatted as the checked-in .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format: every C++ source file is formatted"
