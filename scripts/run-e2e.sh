#!/usr/bin/env bash
# Runs the end-to-end tests on the current display, under a window manager so that the
# window can be maximised, one test file at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 0.5
node --test --test-concurrency=1 tests/e2e/
