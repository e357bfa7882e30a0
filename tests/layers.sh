#!/usr/bin/env bash
# Each folder is a layer and includes only itself and the layers below it, in
# this order from the bottom; fails on any include that points up.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform import sitedb export ui app)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for from in "${layers[@]}"; do
  r=$(rank "$from")
  while IFS=: read -r file _ to; do
    t=$(rank "$to")
    if [ "$t" -gt "$r" ]; then
      echo "$file includes $to/, a layer above $from/"
      bad=1
    fi
  done < <(grep -rHoE '^#include "[a-z]+/' "$from" --include='*.h' --include='*.cpp' --include='*.ui' |
           sed -E 's/^([^:]*):#include "([a-z]+)\//\1::\2/')
done
[ "$bad" -eq 0 ] && echo "every include points down or within its layer"
exit "$bad"
