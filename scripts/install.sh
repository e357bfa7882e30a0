#!/usr/bin/env bash
# Installs a built Quorvel for the user alone, under ~/.local: the program in
# ~/.local/lib/quorvel/, where its list sitedb.dat lives, the link
# ~/.local/bin/quorvel, the menu entry, its icons and metadata. The build
# folder is the argument (build/ of this repository by default); it must hold
# a finished build. scripts/start.sh runs this after its build.
#
# The build's own program keeps its list beside it, in <build>/bin/, where a
# clean-up of the build folder would delete it. Each list there (sitedb.dat
# and the copies Quorvel kept beside it) is carried over once: to the same
# name in the program's folder, or, where a file has that name already, beside
# it as <name>.from-build (then .from-build.2, ...), and then this says so.
# Nothing in the program's folder is ever replaced, and the build's files stay
# as they are. carried.sha256 there records what was carried, so that a list
# comes over once, however often this runs, and again only once it changed.
set -euo pipefail

build=$(realpath -- "${1:-$(dirname "$0")/../build}")
case ${HOME:-} in
  /*) ;;
  *) echo "install.sh: HOME must name your home folder by its full path" >&2; exit 1 ;;
esac
prefix=$HOME/.local
home=$prefix/lib/quorvel
record=$home/carried.sha256
bin=$build/bin

# A save in place that was cut short left its journal: the build's list may be
# half a list until the build's own program, started once, puts it back.
if [ -e "$bin/.sitedb.dat.quorvel-journal" ]; then
  echo "install.sh: $bin/sitedb.dat is in the middle of a save that was cut short. Start" >&2
  echo "$bin/quorvel once and close it (that puts the list right), then run this again." >&2
  exit 1
fi

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "Installed Quorvel in $home/ (the link $prefix/bin/quorvel, the menu entry)."

# Carries the list file $1 of the build over as $home/$2, or beside a file of
# that name; the copy gets its final name only once it is whole on disk.
tmp=
trap '[ -z "$tmp" ] || rm -f -- "$tmp"' EXIT
carry() {
  local from=$1 name=$2 sum to n
  tmp=$(mktemp "$home/.$name.carry-XXXXXX")
  if ! cp --preserve=mode,timestamps -- "$from" "$tmp" || ! sync -- "$tmp"; then
    echo "install.sh: could not copy $from into $home; it stays where it is" >&2
    exit 1
  fi
  sum=$(sha256sum <"$tmp")
  sum=${sum%% *}
  # Carried before (and not changed since), or the same bytes are there.
  if grep -qs "^$sum " "$record" || { [ -f "$home/$name" ] && cmp -s -- "$tmp" "$home/$name"; }; then
    rm -f -- "$tmp"
    tmp=
    grep -qs "^$sum " "$record" || printf '%s  %s\n' "$sum" "$from" >>"$record"
    return
  fi
  # A link gives the copy its name only where the name is free (and at once);
  # the temporary name then goes, so the list has one link, as a save leaves it.
  to=$home/$name
  n=0
  until ln -T -- "$tmp" "$to" 2>/dev/null; do
    if [ ! -e "$to" ] && [ ! -L "$to" ]; then
      echo "install.sh: could not name the copy of $from $to; it stays where it is" >&2
      exit 1
    fi
    n=$((n + 1))
    to=$home/$name.from-build
    [ "$n" -eq 1 ] || to=$to.$n
  done
  rm -f -- "$tmp"
  tmp=
  sync -- "$home"
  printf '%s  %s\n' "$sum" "$from" >>"$record"
  if [ "$to" = "$home/$name" ]; then
    echo "Carried $from over to $to (the file in the build folder stays as it was)."
  else
    echo "$home/$name is there already, so $from was not carried over it."
    echo "Both are kept: the build's file is copied to $to; to add its sites to"
    echo "your list, drop that copy on Quorvel's window."
  fi
}

for from in "$bin/sitedb.dat" "$bin"/sitedb.dat.damaged* "$bin"/sitedb.dat.changed*; do
  # Regular files only (or links to one): a FIFO would hold the copy up.
  if [ -f "$from" ]; then
    carry "$from" "${from##*/}"
  fi
done
