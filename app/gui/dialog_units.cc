#include "app/gui/dialog_units.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace zendry {
namespace {

// The size at which a template's font stands for the desktop's own.
constexpr double kStandardDialogPoints = 8;

// Coordinates past this are no dialog anyone drew; a bound keeps an edited
// resource file from asking for a window larger than memory.
constexpr int kMaxPixels = 8192;

bool IsShellDialogFont(const std::u16string& typeface) {
  return typeface.empty() || typeface == u"MS Shell Dlg" || typeface == u"MS Shell Dlg 2";
}

int Scale(int units, double pixels_per_unit) {
  const long value = std::lround(units * pixels_per_unit);
  return static_cast<int>(std::clamp<long>(value, -kMaxPixels, kMaxPixels));
}

}  // namespace

QFont DialogFontFor(const std::optional<DialogFont>& font) {
  QFont desktop = QApplication::font();
  if (!font) return desktop;
  QFont result = desktop;
  if (!IsShellDialogFont(font->typeface)) {
    QFont named(QString::fromStdU16String(font->typeface));
    if (QFontInfo(named).family().compare(named.family(), Qt::CaseInsensitive) == 0) {
      result = named;
    }
  }
  const double desktop_points = desktop.pointSizeF() > 0 ? desktop.pointSizeF() : 9;
  const double points = font->point_size > 0 ? font->point_size : kStandardDialogPoints;
  result.setPointSizeF(std::clamp(desktop_points * points / kStandardDialogPoints, 1.0, 200.0));
  // Template weights are on the scale Qt's are (400 normal, 700 bold); 0
  // leaves the choice to the font.
  if (font->weight > 0) result.setWeight(QFont::Weight(std::clamp<int>(font->weight, 1, 1000)));
  result.setItalic(font->italic != 0);
  return result;
}

DialogBaseUnits BaseUnitsFor(const QFont& font) {
  static const QString kAlphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetricsF metrics(font);
  // The mean over the alphabet, not the font's declared average: that one
  // counts every glyph a font holds, and fonts with large repertoires
  // declare one far narrower than their Latin text, which would clip labels.
  return {metrics.horizontalAdvance(kAlphabet) / kAlphabet.size(), std::ceil(metrics.height())};
}

QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
  const double px = units.x / 4, py = units.y / 8;
  return QRect(Scale(x, px), Scale(y, py), std::max(0, Scale(width, px)),
               std::max(0, Scale(height, py)));
}

}  // namespace zendry
