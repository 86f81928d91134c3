#!/usr/bin/env bash
# Writes the tiny seed files of the fuzz targets in fuzz/seeds/<target>/.
# PCX: what ImageMagick writes (8-bit palette, 3- and 4-plane colour, DCX),
# plus a few hand-made headers for the 1-, 2- and 4-bit layouts it does not
# write. JBIG2 (the reader and the segment walk): hand-made segment streams
# in the three organisations and a region of unknown length (no tool here
# writes JBIG2; run with the corpus's jbig2/ folder as extra seeds).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert=/usr/bin/convert
out="$here/seeds/pcx_fuzzer"
rm -rf "$out"
mkdir -p "$out"

"$convert" -size 7x3 xc:white -fill red -draw 'point 1,1' -fill blue -draw 'point 5,2' \
  -type palette "$out/palette8.pcx"
"$convert" -size 5x4 gradient:red-blue "$out/rgb.pcx"
"$convert" -size 3x3 xc:none -fill lime -draw 'point 1,1' "$out/rgba.pcx"
"$convert" -size 9x2 gradient: -colorspace gray "$out/grey.pcx"
"$convert" -size 4x2 xc:yellow -size 3x5 xc:navy "$out/two.dcx"

# header(bits, planes, width, height, bytes per line, encoding, palette hex)
header() {
  local bits=$1 planes=$2 w=$3 h=$4 bpl=$5 enc=$6 pal=$7
  printf '\x0a\x05'
  printf "\\x$(printf %02x "$enc")\\x$(printf %02x "$bits")"
  printf '\x00\x00\x00\x00'
  printf "\\x$(printf %02x $((w - 1)))\\x00\\x$(printf %02x $((h - 1)))\\x00"
  printf '\x2c\x01\x2c\x01'
  printf '%-96s' "$pal" | cut -c1-96 | tr ' ' '0' | xxd -r -p
  printf "\\x00\\x$(printf %02x "$planes")\\x$(printf %02x "$bpl")\\x00\\x01\\x00"
  head -c 58 /dev/zero
}
{ header 1 1 12 2 2 1 000000ffffff; printf '\xc2\xa5\x5a\x00'; } >"$out/mono_rle.pcx"
{ header 1 4 3 2 2 0 000000ff000000ff000000ffffffff; printf '\x5a\x00\xc3\x80\x00\x40\x60\x00\xa0\x00\x20\x00\xe0\x00\xff\x00'; } >"$out/planes4.pcx"
{ header 2 1 5 2 2 1 00000000ffffff00ffffffff; printf '\xc4\x1b'; } >"$out/cga.pcx"
{ header 4 1 3 3 2 0 102030405060708090a0b0c0d0e0f0; printf '\x01\x23\x45\x67\x89\xab'; } >"$out/ega.pcx"
echo "seeds in $out: $(ls "$out" | wc -l) files"

out="$here/seeds/jbig2_fuzzer"
rm -rf "$out"
mkdir -p "$out"
magic='\x97JB2\r\n\x1a\n'
# Page information (segment 0, page 1): 16 x 8, 200 dpi, default pixel 1, striped.
page_info='\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13'
page_data='\x00\x00\x00\x10\x00\x00\x00\x08\x00\x00\x1e\xc2\x00\x00\x1e\xc2\x04\x80\x08'
end_of_stripe='\x00\x00\x00\x01\x32\x00\x01\x00\x00\x00\x04'
stripe_row='\x00\x00\x00\x07'
end_of_page='\x00\x00\x00\x02\x31\x00\x01\x00\x00\x00\x00'
end_of_file='\x00\x00\x00\x03\x33\x00\x00\x00\x00\x00\x00'
printf "$magic"'\x01\x00\x00\x00\x01'"$page_info$page_data$end_of_stripe$stripe_row$end_of_page$end_of_file" \
  >"$out/sequential.jb2"
printf "$magic"'\x00\x00\x00\x00\x01'"$page_info$end_of_stripe$end_of_page$end_of_file$page_data$stripe_row" \
  >"$out/random.jb2"
printf "$page_info$page_data" >"$out/embedded.jb2"
# An immediate generic region (segment 4) of unknown length, which ends 4
# bytes after its end marker (T.88 7.2.7), then the page's end.
open_region='\x00\x00\x00\x04\x26\x00\x01\xff\xff\xff\xff'
open_region+='\x00\x00\x00\x10\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00'
open_region+='\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe\x00\x00\xff\xac\x00\x00\x00\x08'
printf "$page_info$page_data$open_region$end_of_page" >"$out/open_length.jb2"
echo "seeds in $out: $(ls "$out" | wc -l) files"
# The segment walk takes the same streams.
rm -rf "$here/seeds/jbig2_segment_walk_fuzzer"
cp -r "$out" "$here/seeds/jbig2_segment_walk_fuzzer"

out="$here/seeds/avif_fuzzer"
rm -rf "$out"
mkdir -p "$out"
"$convert" -size 9x7 xc: +noise Random -quality 60 "$out/colour.avif"
"$convert" -size 9x7 gradient: -colorspace gray "$out/grey.avif"
"$convert" -size 9x7 xc:none -fill red -draw 'point 3,3' "$out/alpha.avif"
echo "seeds in $out: $(ls "$out" | wc -l) files"

out="$here/seeds/tiff_memory_fuzzer"
rm -rf "$out"
mkdir -p "$out"
"$convert" -size 9x7 xc: +noise Random -depth 8 -compress lzw "$out/rgb.tif"
"$convert" -size 9x7 xc: +noise Random -monochrome -compress group4 "$out/g4.tif"
"$convert" -size 9x7 xc: +noise Random -colors 8 -type palette "$out/palette.tif"
"$convert" -size 9x7 gradient: -compress jpeg "$out/jpeg.tif"
"$convert" -size 20x20 xc: +noise Random -depth 8 -define tiff:tile-geometry=16x16 "$out/tiled.tif"
"$convert" -size 9x7 xc:none -fill red -draw 'point 3,3' "$out/alpha.tif"
echo "seeds in $out: $(ls "$out" | wc -l) files"

out="$here/seeds/jpeg_fuzzer"
rm -rf "$out"
mkdir -p "$out"
"$convert" -size 17x9 xc: +noise Random -quality 70 "$out/baseline.jpg"
"$convert" -size 17x9 xc: +noise Random -interlace JPEG "$out/progressive.jpg"
"$convert" -size 17x9 gradient: -colorspace gray "$out/grey.jpg"
"$convert" -size 17x9 gradient:red-blue -colorspace CMYK "$out/cmyk.jpg"
"$convert" -size 17x9 xc: +noise Random ppm:- | cjpeg -arithmetic >"$out/arithmetic.jpg"
echo "seeds in $out: $(ls "$out" | wc -l) files"

out="$here/seeds/bmp_fuzzer"
rm -rf "$out"
mkdir -p "$out"
"$convert" -size 9x7 xc: +noise Random -depth 8 -type TrueColor "$out/rgb24.bmp"
"$convert" -size 9x7 xc: +noise Random -colors 8 -type palette "$out/palette8.bmp"
"$convert" -size 9x7 xc: +noise Random -monochrome "$out/bilevel.bmp"
"$convert" -size 9x7 xc:none -fill red -draw 'point 3,3' -type TrueColorAlpha "$out/alpha32.bmp"
"$convert" -size 9x7 xc: +noise Random -colors 8 -type palette -compress RLE "$out/rle8.bmp"
echo "seeds in $out: $(ls "$out" | wc -l) files"

# The archive name fuzzers read name lists, one a line: pages among other
# entries, numbers to order naturally, chapter folders, bytes that are not UTF-8.
out="$here/seeds/archive_names_fuzzer"
rm -rf "$out"
mkdir -p "$out"
printf 'page10.jpg\npage2.jpg\npage1.jpg\nnotes.txt\n__MACOSX/._page1.jpg\n' >"$out/pages.txt"
printf 'ch1/p01.png\nch1/p02.png\nch10/p01.png\nch2/p01.png\nCover.JPG\n' >"$out/folders.txt"
printf 'a007.jpg\na7.jpg\na07.jpg\nb0.jpg\nb00.jpg\n\xff\xfe.jpg\n' >"$out/numbers.txt"
echo "seeds in $out: $(ls "$out" | wc -l) files"
rm -rf "$here/seeds/archive_outline_fuzzer"
cp -r "$out" "$here/seeds/archive_outline_fuzzer"
printf 'Vol 1/Ch 1/001.jpg\nVol 1/Ch 1/002.jpg\nVol 1/Ch 2/001.jpg\nVol 2/001.jpg\n\xc3\xa9t\xc3\xa9/01.jpg\n' \
  >"$here/seeds/archive_outline_fuzzer/nested.txt"
echo "seeds in $here/seeds/archive_outline_fuzzer: $(ls "$here/seeds/archive_outline_fuzzer" | wc -l) files"
