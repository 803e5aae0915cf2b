#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of the build in $1 (default
# build). Needs clang-tidy 16: clang 14 cannot read libstdc++ 12's std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v run-clang-tidy-16 >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-tidy-16
fi
# clang 16 spells the standard c++2b, and reports an older __cpp_concepts than libstdc++'s
# <expected> asks for, though it implements what the header uses.
exec run-clang-tidy-16 -p "$build" -quiet -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts \
  -extra-arg=-D__cpp_concepts=202002L -extra-arg=-Wno-macro-redefined \
  -extra-arg=-Wno-unknown-warning-option "$PWD/src/"
