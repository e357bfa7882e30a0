#!/bin/sh
# Remakes the two pictures compiled into the program:
#   banner.jpg   - the main window's banner, 353 x 41, baseline JPEG, 3 components
#   mainicon.png - the program icon "MAINICON", 32 x 32, 8-bit palette PNG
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

# Icon: a grey tile with a bold "Q" and a blue arrow pointing right, quantised
# to one palette of at most 256 colours. Date chunks are left out so that a
# rebuild gives the same bytes.
convert -size 32x32 xc:none \
    -fill '#c8c8c8' -stroke '#6a6a6a' -strokewidth 1 -draw 'roundrectangle 1,1 30,30 5,5' \
    -stroke none -font "$font" -pointsize 22 -fill '#505050' -gravity northwest \
    -annotate +5+1 'Q' \
    -fill '#1f5fbf' -draw 'rectangle 8,24 20,26' -draw 'polygon 20,21 27,25 20,29' \
    -strip -colors 256 -define png:exclude-chunks=date,time \
    "PNG8:$here/mainicon.png"

identify "$here/banner.jpg" "$here/mainicon.png"
