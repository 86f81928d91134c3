#!/usr/bin/env bash
# Draws the bundled sample document: a three-page TIFF at 150 dpi with a
# bi-level text page (G4), a grey page (LZW) and a colour page (LZW).
# Needs ImageMagick, libtiff-tools and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="The quick brown fox jumps over the lazy dog. 0123456789"
"$convert" -size 1240x1754 xc:white -font DejaVu-Serif -pointsize 28 -fill black \
  -draw "text 120,200 'Zendry Converter Lite sample'" \
  -pointsize 18 \
  -draw "text 120,300 '$text'" -draw "text 120,340 '$text'" -draw "text 120,380 '$text'" \
  -draw "rectangle 120,450 1120,454" \
  -draw "text 120,520 'Page 1: a bi-level text page, coded as CCITT G4 inside the TIFF.'" \
  -type bilevel -depth 1 -density 150 -units PixelsPerInch -compress Group4 "$work/p1.tif"

"$convert" -size 1240x1754 gradient:white-gray60 -font DejaVu-Sans -pointsize 24 -fill black \
  -draw "text 120,200 'Page 2: grey, with black text over a soft gradient'" \
  -fill gray30 -draw "circle 620,900 620,700" \
  -colorspace Gray -depth 8 -density 150 -units PixelsPerInch -compress LZW "$work/p2.tif"

"$convert" -size 1240x1754 xc:white -font DejaVu-Sans -pointsize 24 -fill black \
  -draw "text 120,200 'Page 3: colour shapes and black text'" \
  -fill '#c0392b' -draw "rectangle 120,300 560,700" \
  -fill '#2e86c1' -draw "circle 850,500 850,300" \
  -fill '#f4d03f' -draw "polygon 300,1400 620,900 940,1400" \
  -type TrueColor -depth 8 -density 150 -units PixelsPerInch -compress LZW "$work/p3.tif"

tiffcp "$work/p1.tif" "$work/p2.tif" "$work/p3.tif" sample.tif
echo "wrote $(pwd)/sample.tif"
