#!/usr/bin/env bash
# Installs what is missing, builds Quorvel, installs it for you under
# ~/.local (scripts/install.sh: the program's folder, where its list lives, the
# link on PATH and the menu entry; a list of the build's own program carried
# over once) and starts the installed copy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build
bash scripts/install.sh build
exec "$HOME/.local/lib/quorvel/quorvel"
