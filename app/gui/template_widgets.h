// The widgets of a dialog template: each item of a class we know becomes its
// Qt counterpart at the item's place, in template order (which is also the
// order Tab walks). Nothing is laid out by hand, so a translated template
// decides the dialog's geometry.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "app/resources/dialog_template.h"

namespace zendry {

struct TemplateWidgets {
  QSize client_size;  // the template's width and height in pixels
  QString caption;
  // Items with an identifier other than kNoControlId; a repeated one keeps
  // its first widget.
  std::map<uint32_t, QWidget*> by_id;
  // Every widget made, in template order.
  std::vector<QWidget*> all;
};

// Creates the template's widgets as children of parent, in its font. Items
// of other classes (list boxes, combo boxes, custom classes) are left out.
// Edits become QLineEdit, buttons QPushButton, statics QLabel (plain text,
// '&' marking the mnemonic of the next control that takes focus) and
// "msctls_progress32" a QProgressBar.
TemplateWidgets BuildTemplateWidgets(const DialogTemplate& dialog, QWidget* parent);

}  // namespace zendry
