#!/usr/bin/env bash
# Draws the bundled DjVu sample: a bundled three-page document at 150 dpi with
# a bitonal text page (JB2), a colour photo-like page (IW44) and a compound
# page (a JB2 mask of black and red text over an IW44 background), and an
# outline of two levels. Needs ImageMagick, djvulibre-bin and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="The quick brown fox jumps over the lazy dog. 0123456789"

# Page 1: bitonal text.
"$convert" -size 1240x1754 xc:white -font DejaVu-Serif -pointsize 28 -fill black \
  -draw "text 120,200 'Zendry Converter Lite DjVu sample'" \
  -pointsize 18 \
  -draw "text 120,300 '$text'" -draw "text 120,340 '$text'" -draw "text 120,380 '$text'" \
  -draw "rectangle 120,450 1120,454" \
  -draw "text 120,520 'Page 1: a bitonal text page, coded as JB2.'" \
  -monochrome "$work/p1.pbm"
cjb2 -dpi 150 "$work/p1.pbm" "$work/page1.djvu"

# Page 2: colour gradients and shapes, as a photo would be coded.
"$convert" -size 1240x1754 gradient:'#fdf2e9-#5dade2' \
  -fill '#c0392b' -draw "circle 400,500 400,300" \
  -fill '#27ae60' -draw "rectangle 700,300 1100,800" \
  -fill '#f4d03f' -draw "polygon 200,1500 620,900 1040,1500" \
  -fill '#8e44ad' -draw "ellipse 620,1600 400,80 0,360" \
  -font DejaVu-Sans -pointsize 24 -fill black \
  -draw "text 120,150 'Page 2: a colour photo-like page, coded as IW44'" \
  "$work/p2.ppm"
c44 -dpi 150 -slice 72+11+10 "$work/p2.ppm" "$work/page2.djvu"

# Page 3: black and red text (one JB2 mask with its colours) over a soft
# colour background at a third of the resolution.
"$convert" -size 1240x1754 xc:white -font DejaVu-Sans -pointsize 40 -fill black \
  -draw "text 120,200 'Page 3: a compound page'" \
  -pointsize 20 \
  -draw "text 120,400 '$text'" -draw "text 120,440 '$text'" -draw "text 120,480 '$text'" \
  -draw "text 120,1000 'Black and red text on one mask, over a colour background.'" \
  -monochrome "$work/p3mask.pbm"
cjb2 -dpi 150 "$work/p3mask.pbm" "$work/p3mask.djvu"
"$convert" -size 414x585 gradient:'#ffffff-#f9e79f' \
  -fill '#aed6f1' -draw "roundrectangle 30,100 384,200 20,20" \
  -fill '#f5b7b1' -draw "circle 207,420 207,340" \
  "$work/p3bg.ppm"
c44 -slice 72+11+10 "$work/p3bg.ppm" "$work/p3bg.djvu"
djvuextract "$work/p3bg.djvu" BG44="$work/p3bg.iw4" >/dev/null
# Colour zones: the title (rows 150 to 215 from the top) is red, the rest black.
djvumake "$work/page3.djvu" INFO=1240,1754,150 Sjbz="$work/p3mask.djvu" \
  "FGbz=#000000#c0392b:100,1530,1100,80" BG44="$work/p3bg.iw4"

djvm -c "$work/sample.djvu" "$work/page1.djvu" "$work/page2.djvu" "$work/page3.djvu"
cat >"$work/outline.txt" <<'EOF'
(bookmarks
 ("Zendry Converter Lite DjVu sample" "#1"
  ("Bitonal text" "#1")
  ("Colour page" "#page2.djvu"))
 ("Compound page" "#3"
  ("Black and red text" "#3")))
EOF
djvused "$work/sample.djvu" -e "set-outline $work/outline.txt" -s
cp "$work/sample.djvu" sample.djvu
echo "wrote $(pwd)/sample.djvu ($(stat -c %s sample.djvu) bytes)"
