#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder its own folder does not link:
# the layers of the build, as CMakeLists.txt links them.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}

declare -A allowed=(
  [platform]="platform"
  [net]="net platform"
  [core]="core net platform"
  [auth]="auth core net platform"
  [brindle]="brindle core net platform"
  [tkh]="tkh core net platform"
  [work]="work brindle core net platform"
  [account]="account auth brindle core net platform"
  [yeslane]="yeslane auth core net platform"
  [shell]="shell core platform"
  [app]="app account auth brindle tkh work yeslane shell core net platform"
  [.]="app"
)

status=0
while IFS=: read -r file included; do
  relative=${file#"$src"/}
  folder=$(dirname "$relative")
  if [[ -z ${allowed[$folder]+set} ]]; then
    echo "$relative: the folder $folder has no place in the layers" >&2
    status=1
  elif [[ " ${allowed[$folder]} " != *" $included "* ]]; then
    echo "$relative: $folder may not include $included/" >&2
    status=1
  fi
done < <(grep -rE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$src" |
         sed -E 's|^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/.*|\1:\2|')
exit $status
