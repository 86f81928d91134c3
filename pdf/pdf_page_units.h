// Numbers on a page: the unit of pages too large for viewers, and the edges
// of an image drawn in pieces.
//
// Viewers draw at most 14 400 units a side. A larger page keeps its physical
// size through /UserUnit (PDF 1.6): its boxes and every placement on it are
// divided by the unit. Divided edges are rounded to the millionth inward, so
// a page stays a hair below its exact size as the conversion's sizes do (a
// renderer at the source's resolution then gets its pixel count back, not
// one more), and so does every image on it.
#pragma once

#include <cstdint>

#include "pdf/pdf_types.h"

namespace zendry {

// The largest side, in units, that viewers draw.
inline constexpr double kMaxPageUnits = 14400;
// The largest unit viewers are known to accept, in points.
inline constexpr double kMaxUserUnit = 75000;
// How far inside its exact edges a piece of an image is drawn, in millionths.
inline constexpr double kPieceMargin = 3;

// 1 when both sides of `media` fit kMaxPageUnits, else the smallest whole
// number of points per unit that makes the larger side fit.
double UserUnitFor(const PdfBox& media);

// `value` in units of `unit` points: itself at 1, else divided and rounded
// down to the millionth.
double InUnits(double value, double unit);
// The same for a box (y downward), whose near edges x0, y0 are rounded up.
PdfBox InUnits(const PdfBox& box, double unit);

// Where a piece of an image begins and ends along one side, when `count`
// pixels are laid from a0 to a1 and the piece starts (or ends) at pixel
// `at`: a0 and a1 themselves at the ends; inside, the edge
// a0 + (a1 − a0) · at / count moved kPieceMargin millionths of a unit (or
// a little more) into the piece. poppler paints every pixel an image
// touches, so a piece reaching a pixel edge, or a hair past it, takes the
// next pixel too and is stretched over it; the margin is more than the
// rounding of a page's size to millionths (in points and in units) can
// move an edge. MuPDF paints the pixels whose centres a piece covers, so
// the gap of a few millionths between pieces never shows.
double PieceStart(double a0, double a1, int64_t at, int64_t count);
double PieceEnd(double a0, double a1, int64_t at, int64_t count);
// `edge` moved kPieceMargin millionths towards `inward`. A placement's top
// and right edges are sums of two numbers (its bottom and height, its left
// and width), which a renderer may take a hair outside; the page's top is a
// pixel edge for every renderer, so a piece other than the bottom one would
// take the row above it. The outer top and right edges of a cut image are
// therefore drawn this far inside.
double MovedInward(double edge, double inward);

}  // namespace zendry
