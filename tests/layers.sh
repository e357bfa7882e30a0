#!/usr/bin/env bash
# Each folder is a layer and includes only itself and the layers below it, in
# this order from the bottom; folders that share a level stand side by side
# on the levels below and include nothing of each other.
# Fails on any include that points up or sideways.
set -euo pipefail
cd "$(dirname "$0")/.."
levels=(platform listfile import sitedb export ui app)
rank() {
  local i f
  for i in "${!levels[@]}"; do
    for f in ${levels[$i]}; do [ "$f" = "$1" ] && { echo "$i"; return; }; done
  done
  echo -1
}
bad=0
for from in ${levels[@]}; do
  r=$(rank "$from")
  while IFS=: read -r file _ to; do
    t=$(rank "$to")
    if [ "$t" -gt "$r" ]; then
      echo "$file includes $to/, a layer above $from/"
      bad=1
    elif [ "$t" -eq "$r" ] && [ "$to" != "$from" ]; then
      echo "$file includes $to/, a layer beside $from/"
      bad=1
    fi
  done < <(grep -rHoE '^#include "[a-z]+/' "$from" --include='*.h' --include='*.cpp' --include='*.ui' |
           sed -E 's/^([^:]*):#include "([a-z]+)\//\1::\2/')
done
[ "$bad" -eq 0 ] && echo "every include points down or within its layer"
exit "$bad"
