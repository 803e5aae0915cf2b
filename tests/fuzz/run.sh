#!/usr/bin/env bash
# Builds the allow-list fuzz target with clang's libFuzzer and runs it for a while.
# Usage: tests/fuzz/run.sh [seconds, default 60]. Needs clang-16 and libclang-rt-16-dev
# (clang 14 cannot compile std::expected from libstdc++ 12).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus"

cxx=$(command -v clang++-16 || true)
if [ -z "$cxx" ]; then
  echo "run.sh: clang++-16 is missing: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 2
fi

# clang 16 implements what libstdc++'s <expected> asks of concepts but reports an older
# __cpp_concepts, so the header hides std::expected unless told otherwise.
"$cxx" -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/fuzz/api_call_fuzz.cpp src/brindle/*.cpp src/auth/org_slug.cpp \
  -o "$out/api_call_fuzz"

cp -n tests/fuzz/seeds/* "$out/corpus/"
"$out/api_call_fuzz" "$out/corpus" -dict=tests/fuzz/api_call.dict -max_total_time="$seconds" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/"
