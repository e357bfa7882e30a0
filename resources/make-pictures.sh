#!/bin/sh
# Remakes the pictures: the two compiled into the program,
#   banner.jpg   - the main window's banner, 353 x 41, baseline JPEG, 3 components
#   mainicon.png - the program icon "MAINICON", 32 x 32, 8-bit palette PNG
# and the program icon at the other sizes of the desktop's icon theme,
#   icons/quorvel-<n>.png - n x n for n = 16, 48, 64, 128, 256, 8-bit RGBA PNG
# (the theme's 32 x 32 is mainicon.png itself).
# Needs ImageMagick's convert and the DejaVu fonts (Debian: imagemagick,
# fonts-dejavu-core). Run from anywhere; the outputs land beside this script.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
font=${QUORVEL_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}
[ -r "$font" ] || { echo "make-pictures.sh: font $font not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Only the regular bold face is in fonts-dejavu-core, so the italic slant is
# made by shearing the lettering rather than by an oblique font file.
lettering() { # colour output
    convert -size 260x40 xc:none -font "$font" -pointsize 28 -fill "$1" \
        -annotate +6+27 'Quorvel' \
        -background none -shear -14x0 -gravity northwest -crop 260x40+0+0 +repage "$2"
}

# Banner. The window shows only its top-left 349 x 37, so everything that
# matters stays clear of the last 4 columns and rows.
lettering '#505050' "$tmp/shadow.png"
lettering '#9c9c9c' "$tmp/letters.png"
convert "$tmp/shadow.png" -blur 0x1.1 "$tmp/shadow-soft.png"
convert -size 353x41 xc:'#d9d9d9' \
    "$tmp/shadow-soft.png" -geometry +6+0 -composite \
    "$tmp/letters.png" -geometry +4-2 -composite \
    -fill '#8a8a8a' -stroke none \
    -draw 'rectangle 14,31 176,33' \
    -draw 'polygon 176,28 187,32 176,36' \
    -strip -type TrueColor -colorspace sRGB -interlace none \
    -sampling-factor 1x1 -quality 92 \
    "jpeg:$here/banner.jpg"

# Icon: a grey tile with a bold "Q" and a blue arrow pointing right. The
# design is laid out on MAINICON's 32 x 32 grid; every size draws it anew on
# its own pixels, with each edge rounded to a whole pixel, so that no size is
# a blurred scaling of another. At 32 the numbers are MAINICON's own.
# icon N ARGS...: draws it N x N (N >= 32); ARGS finish the convert command.
icon() {
    n=$1
    shift
    # Our own numbers only: awk prints the drawing commands as assignments.
    eval "$(awk -v n="$n" '
        function px(e) { return int(e * n / 32 + 0.5) } # design edge e on this grid
        BEGIN {
            m = px(1); w = px(1)                           # margin and outline width
            lo = m + w / 2 - 0.5; hi = n - m - w / 2 - 0.5 # the outline runs mid-stroke
            printf "sw=%g\n", w
            printf "tile=\"roundrectangle %g,%g %g,%g %g,%g\"\n", lo, lo, hi, hi, px(5), px(5)
            printf "pt=%g\n", 22 * n / 32
            printf "at=+%d+%d\n", px(5), px(1)
            # Filled shapes cover a pixel beyond their right and lower points.
            printf "bar=\"rectangle %d,%d %d,%d\"\n", px(8), px(24), px(21) - 1, px(27) - 1
            top = px(21); bottom = px(30) - 1
            printf "head=\"polygon %d,%d %d,%g %d,%d\"\n", px(20), top, px(28) - 1, (top + bottom) / 2, px(20), bottom
        }')"
    convert -size "${n}x${n}" xc:none \
        -fill '#c8c8c8' -stroke '#6a6a6a' -strokewidth "$sw" -draw "$tile" \
        -stroke none -font "$font" -pointsize "$pt" -fill '#505050' -gravity northwest \
        -annotate "$at" 'Q' \
        -fill '#1f5fbf' -draw "$bar" -draw "$head" \
        "$@"
}

# MAINICON is quantised to one palette of at most 256 colours. Date chunks are
# left out so that a rebuild gives the same bytes.
icon 32 -strip -colors 256 -define png:exclude-chunks=date,time "PNG8:$here/mainicon.png"
mkdir -p "$here/icons"
for n in 48 64 128 256; do
    icon "$n" -strip -define png:exclude-chunks=date,time "PNG32:$here/icons/quorvel-$n.png"
done
# At 16 the scaled numbers leave no room: a half-pixel outline, an arrow head
# of four pixels, and a "Q" that the font's hinting thins to a hairline ring.
# So the same design is drawn by hand there: the tile fills the picture, the
# letter gets a half-pixel outline of its own colour, and the arrow is placed
# on whole pixels inside the tile's border.
convert -size 16x16 xc:none \
    -fill '#c8c8c8' -stroke '#6a6a6a' -strokewidth 1 -draw 'roundrectangle 0,0 15,15 3,3' \
    -stroke '#505050' -strokewidth 0.5 -font "$font" -pointsize 11 -fill '#505050' -gravity northwest \
    -annotate +3+0 'Q' \
    -stroke none -fill '#1f5fbf' -draw 'rectangle 3,11 9,12' -draw 'polygon 9,9 13,11.5 9,14' \
    -strip -define png:exclude-chunks=date,time "PNG32:$here/icons/quorvel-16.png"

identify "$here/banner.jpg" "$here/mainicon.png" "$here"/icons/quorvel-*.png
