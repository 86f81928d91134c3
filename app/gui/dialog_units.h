// Dialog templates measure in dialog units, fractions of their font's
// average character: a template laid out for one font keeps its proportions
// in another, so a desktop font wider than the one the template was drawn
// for widens every control with its text.
#pragma once

#include <QFont>
#include <QRect>
#include <optional>

#include "app/resources/dialog_template.h"

namespace zendry {

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogBaseUnits {
  double x = 0;  // the font's average character width
  double y = 0;  // the font's height
};

// The template's font as the desktop has it: "MS Shell Dlg" (and no font at
// all) is the desktop's UI font, its 8 points the desktop's own size; any
// other typeface is asked for by name, the desktop's font standing in when
// it is missing.
QFont DialogFontFor(const std::optional<DialogFont>& font);

DialogBaseUnits BaseUnitsFor(const QFont& font);

// x·bx/4, y·by/8, width·bx/4, height·by/8, rounded; sizes are at least 0.
QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);

}  // namespace zendry
