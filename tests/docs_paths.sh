#!/usr/bin/env bash
# The click's path in docs/code-layout.md names files and functions of the
# code. Each step is a list item that starts with two names in backticks, a
# file from the repository's top and a name in it:
#   3. `sitedb/SiteCommands.cpp` `TSiteDatabase::AddSite`: ...
# Fails when a file is gone or the name no longer occurs in it as a word, and
# when a link in the README or in docs/ points at a file that is not there.
set -euo pipefail
cd "$(dirname "$0")/.."
doc=docs/code-layout.md
bad=0
steps=0
while IFS=$'\t' read -r line file name; do
  steps=$((steps + 1))
  if [ ! -f "$file" ]; then
    echo "$doc:$line: $file does not exist"
    bad=1
  elif ! grep -qwF -- "$name" "$file"; then
    echo "$doc:$line: $name does not occur in $file"
    bad=1
  fi
done < <(awk '/^## How a click travels/ { on = 1; next } /^## / { on = 0 }
              on && match($0, /^ *([0-9]+\.|-) `[^`]+` `[^`]+`/) {
                split(substr($0, RSTART, RLENGTH), part, "`")
                printf "%d\t%s\t%s\n", NR, part[2], part[4]
              }' "$doc")
if [ "$steps" -eq 0 ]; then
  echo "$doc: no steps of the click's path found"
  bad=1
fi
# Relative links: [text](path), resolved from the file that holds them.
for md in README.md docs/*.md; do
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    if [ ! -e "$(dirname "$md")/$target" ]; then
      echo "$md: the link to $target leads nowhere"
      bad=1
    fi
  done < <(grep -oE '\]\([^)]+\)' "$md" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:' || true)
done
[ "$bad" -eq 0 ] && echo "$steps steps of the click's path name files and names that exist; every link leads to a file"
exit "$bad"
