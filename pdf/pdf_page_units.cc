#include "pdf/pdf_page_units.h"

#include <algorithm>
#include <cmath>

namespace zendry {
namespace {

// In millionths: a quotient that is a whole millionth but computed a little
// off it stays where it is.
constexpr double kNoise = 1e-3;

double FloorToMillionth(double value) {
  return std::floor(value * 1e6 + kNoise) / 1e6;
}

double CeilToMillionth(double value) {
  return std::ceil(value * 1e6 - kNoise) / 1e6;
}

double ExactEdge(double a0, double a1, int64_t at, int64_t count) {
  return a0 + (a1 - a0) * static_cast<double>(at) / static_cast<double>(count);
}

}  // namespace

double UserUnitFor(const PdfBox& media) {
  const double side = std::max(media.x1 - media.x0, media.y1 - media.y0);
  if (!(side > kMaxPageUnits)) return 1;
  return std::ceil(side / kMaxPageUnits);
}

double InUnits(double value, double unit) {
  if (unit == 1) return value;
  return FloorToMillionth(value / unit);
}

PdfBox InUnits(const PdfBox& box, double unit) {
  if (unit == 1) return box;
  // Edges move inward, never out: a near edge rounded down would take the
  // pixel before it in poppler.
  return {CeilToMillionth(box.x0 / unit), CeilToMillionth(box.y0 / unit),
          FloorToMillionth(box.x1 / unit), FloorToMillionth(box.y1 / unit)};
}

double PieceStart(double a0, double a1, int64_t at, int64_t count) {
  if (at <= 0 || count <= 0) return a0;
  if (at >= count) return a1;
  if (a1 < a0) return -PieceStart(-a0, -a1, at, count);
  const double edge = ExactEdge(a0, a1, at, count) * 1e6;
  return (std::floor(edge + kNoise) + kPieceMargin) / 1e6;
}

double PieceEnd(double a0, double a1, int64_t at, int64_t count) {
  if (at <= 0 || count <= 0) return a0;
  if (at >= count) return a1;
  if (a1 < a0) return -PieceEnd(-a0, -a1, at, count);
  const double edge = ExactEdge(a0, a1, at, count) * 1e6;
  return (std::ceil(edge - kNoise) - kPieceMargin) / 1e6;
}

double MovedInward(double edge, double inward) {
  if (inward < edge) return -MovedInward(-edge, -inward);
  return (std::floor(edge * 1e6 + kNoise) + kPieceMargin) / 1e6;
}

}  // namespace zendry
