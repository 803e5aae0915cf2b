#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer (address and undefined-behaviour sanitizers on
# the whole library) and runs it for a while on its corpus, which starts from its seeds.
# Usage: tests/fuzz/run.sh TARGET [seconds, default 60]
# Targets: the names of tests/fuzz/*_fuzz.cpp without _fuzz (api_call, api_answer, ...).
# Needs clang-16 and libclang-rt-16-dev (clang 14 cannot compile std::expected from
# libstdc++ 12): apt-get install clang-16 libclang-rt-16-dev
set -euo pipefail
cd "$(dirname "$0")/../.."

usage() {
  echo "usage: tests/fuzz/run.sh TARGET [seconds]; targets:" \
    $(basename -s _fuzz.cpp tests/fuzz/*_fuzz.cpp) >&2
  exit 2
}
[ $# -ge 1 ] || usage
target=$1
seconds=${2:-60}
[ -f "tests/fuzz/${target}_fuzz.cpp" ] || usage

cc=$(command -v clang-16 || true)
cxx=$(command -v clang++-16 || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "run.sh: clang-16 is missing: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 2
fi

out=build/fuzz
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# clang 16 implements what libstdc++'s <expected> asks of concepts but reports an older
# __cpp_concepts, so the header hides std::expected unless told otherwise.
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_LIBFUZZER=ON \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-unknown-warning-option $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$out" -j"$(nproc)" --target "${target}_fuzz"

corpus="$out/corpus/$target"
mkdir -p "$corpus"
cp -n "tests/fuzz/seeds/$target"/* "$corpus/"
dict=()
[ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
"$out/${target}_fuzz" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/$target-"
