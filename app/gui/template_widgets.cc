// A Windows static shows "&" as the mnemonic of the control after it; a
// QLabel does that only with a buddy, so the buddy is the next item in
// template order that takes focus, the control the original moves to.
#include "app/gui/template_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/gui/dialog_units.h"
#include "app/resources/resource_ids.h"
#include "app/resources/window_styles.h"

namespace zendry {
namespace {

constexpr uint32_t kSsTypeMask = 0x1F;
constexpr uint32_t kSsCenter = 0x01;
constexpr uint32_t kSsRight = 0x02;
constexpr uint32_t kSsNoPrefix = 0x80;
constexpr uint32_t kEsCenter = 0x01;
constexpr uint32_t kEsRight = 0x02;
constexpr uint32_t kEsPassword = 0x20;
constexpr uint32_t kPbsVertical = 0x04;

enum class Kind { kNone, kEdit, kButton, kStatic, kProgress };

Kind KindOf(const NameOrOrdinal& window_class) {
  if (window_class.is_ordinal) {
    switch (window_class.ordinal) {
      case kEditClass: return Kind::kEdit;
      case kButtonClass: return Kind::kButton;
      case kStaticClass: return Kind::kStatic;
      default: return Kind::kNone;
    }
  }
  return QString::fromStdU16String(window_class.name)
                     .compare(QString::fromStdU16String(kProgressBarClassName),
                              Qt::CaseInsensitive) == 0
             ? Kind::kProgress
             : Kind::kNone;
}

QString TitleText(const DialogItem& item) {
  // An ordinal title names an image resource; we have none to show.
  return item.title.is_ordinal ? QString() : QString::fromStdU16String(item.title.name);
}

QWidget* MakeWidget(Kind kind, const DialogItem& item, QWidget* parent) {
  const QString text = TitleText(item);
  switch (kind) {
    case Kind::kEdit: {
      auto* edit = new QLineEdit(text, parent);
      edit->setReadOnly(item.style & kEsReadOnly);
      if (item.style & kEsPassword) edit->setEchoMode(QLineEdit::Password);
      if (item.style & kEsCenter) edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      if (item.style & kEsRight) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (!(item.style & kWsBorder)) edit->setFrame(false);
      return edit;
    }
    case Kind::kButton: {
      auto* button = new QPushButton(text, parent);
      // Enter does nothing in this dialog: no button is a default one.
      button->setAutoDefault(false);
      return button;
    }
    case Kind::kStatic: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      // Without a buddy a QLabel shows '&' as it stands, which is what
      // SS_NOPREFIX asks for; with one it marks the mnemonic.
      label->setText(text);
      const uint32_t type = item.style & kSsTypeMask;
      Qt::Alignment align = Qt::AlignLeft;
      if (type == kSsCenter) align = Qt::AlignHCenter;
      if (type == kSsRight) align = Qt::AlignRight;
      label->setAlignment(align | Qt::AlignTop);
      return label;
    }
    case Kind::kProgress: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      if (item.style & kPbsVertical) bar->setOrientation(Qt::Vertical);
      return bar;
    }
    case Kind::kNone: break;
  }
  return nullptr;
}

bool TakesFocus(const QWidget* widget) {
  return widget->focusPolicy() & Qt::TabFocus;
}

// "&&" is a literal '&', a lone '&' marks the next character.
QString WithoutMnemonic(const QString& text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

}  // namespace

TemplateWidgets BuildTemplateWidgets(const DialogTemplate& dialog, QWidget* parent) {
  TemplateWidgets result;
  const QFont font = DialogFontFor(dialog.font);
  parent->setFont(font);
  const DialogBaseUnits units = BaseUnitsFor(font);
  result.client_size = DialogUnitsToPixels(units, 0, 0, dialog.width, dialog.height).size();
  result.caption = QString::fromStdU16String(dialog.title);

  std::vector<QLabel*> awaiting_buddy;
  for (const DialogItem& item : dialog.items) {
    QWidget* widget = MakeWidget(KindOf(item.window_class), item, parent);
    if (!widget) continue;
    widget->setGeometry(DialogUnitsToPixels(units, item.x, item.y, item.width, item.height));
    widget->setVisible(item.style & kWsVisible);
    widget->setEnabled(!(item.style & kWsDisabled));
    if (!qobject_cast<QLabel*>(widget)) {
      widget->setFocusPolicy((item.style & kWsTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (item.id != kNoControlId) result.by_id.emplace(item.id, widget);
    result.all.push_back(widget);

    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (!(item.style & kSsNoPrefix) && label->text().contains(u'&')) {
        awaiting_buddy.push_back(label);
      }
    } else if (TakesFocus(widget)) {
      for (QLabel* label : awaiting_buddy) label->setBuddy(widget);
      awaiting_buddy.clear();
    }
  }
  // No control to move to: the mark still does not show.
  for (QLabel* label : awaiting_buddy) label->setText(WithoutMnemonic(label->text()));
  return result;
}

}  // namespace zendry
