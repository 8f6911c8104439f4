#!/usr/bin/env bash
# Installs what is missing, checks the format, then builds and tests twice: once
# with warnings as errors (and clang-tidy's checks), once with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/deps.sh
jobs=$(nproc)

# One format for all C++ sources (the root .clang-format), checked before anything is built.
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROJECT_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
# The root .clang-tidy's checks over the product's sources (its tests left out, to keep
# the pass to about two and a half minutes on two cores), once the build has made the
# compile commands and the generated headers.
run-clang-tidy -quiet -p build -j "$jobs" "$root/(encoder|setup|platform)/(?!.*_test\.cpp\$)(?!.*/testing/)"
(cd build && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROJECT_WERROR=ON -DPROJECT_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
  ctest --output-on-failure -j "$jobs")

if [ -x tools/fuzz.sh ]; then
  bash tools/fuzz.sh --seconds "${FUZZ_SECONDS:-20}"
fi
