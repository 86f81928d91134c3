// The dialog as every shipped language builds it from its own template:
// texts resolved, controls in place, and no text wider than its widget, in
// the desktop's font at several sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <string>

#include "app/gui/dialog_job.h"
#include "app/gui/main_dialog.h"
#include "app/gui/startup.h"
#include "app/resources/resource_file.h"
#include "app/resources/resource_ids.h"
#include "app/resources/resource_lookup.h"
#include "tests/gui/gui_test_support.h"

namespace zendry {
namespace {

// The directory is joined without a separator, so the macro has to end in a slash.
const std::string kShippedResources =
    std::string(ZENDRY_SHIPPED_DATA_DIR) + "ZendryConverterLiteResource.xml";

// What a widget shows of its text: mnemonics marked, links as their words.
QString Shown(const QWidget* widget) {
  QString text;
  if (auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->textFormat() == Qt::RichText) {
      // The markup is longer than what is seen, so measuring label->text() would report links as
      // clipped.
      QTextDocument document;
      document.setHtml(label->text());
      return document.toPlainText();
    }
    text = label->text();
    // QLabel treats & as a mnemonic only when it has a buddy; without one the character is shown
    // as it is.
    if (!label->buddy()) return text;
  } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    text = button->text();
  }
  // Double ampersands are parked as \x01 first, so that removing the single ones leaves them
  // alone: "Save && &Exit" becomes "Save & Exit".
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  text.replace(u'\x01', u'&');
  return text;
}

// The text's width plus what the widget's style puts around it.
void ExpectFits(const QWidget* widget, const QString& text, const std::string& what) {
  const QFontMetrics metrics(widget->font());
  int margin = 0;
  // A push button draws its margin and frame on both sides, so a 60-pixel text with a margin of 6
  // and a frame of 2 needs 76 pixels. A label gets no allowance.
  if (qobject_cast<const QPushButton*>(widget)) {
    margin = 2 * (widget->style()->pixelMetric(QStyle::PM_ButtonMargin) +
                  widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  }
  EXPECT_LE(metrics.horizontalAdvance(text) + margin, widget->width())
      << what << ": \"" << text.toStdString() << "\" is clipped";
  EXPECT_LE(metrics.height(), widget->height()) << what << ": \"" << text.toStdString() << "\"";
}

struct Language {
  const char* id;  // empty: no resource file, the built-in resources
  const char* title_start;
};

void PrintTo(const Language& language, std::ostream* out) {
  *out << (language.id[0] ? language.id : "built-in");
}

class DialogLanguagesTest : public ::testing::TestWithParam<Language> {
 protected:
  // With an empty id nothing is loaded, and the dialog has to come from the built-in resources. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const std::string id = GetParam().id;
    if (!id.empty()) {
      ASSERT_TRUE(resources_.Load(kShippedResources));
      ASSERT_TRUE(resources_.SelectLanguage(id));
    }
  }
  // The font belongs to the whole application, so a size set by one test would otherwise carry
  // over into the next.
  void TearDown() override { QApplication::setFont(desktop_font_); }

  ResourceFile resources_;
  test::ScriptedDialogs dialogs_;
  // Read when the fixture is built, before a test body can change the font.
  const QFont desktop_font_ = QApplication::font();
};

TEST_P(DialogLanguagesTest, BuildsFromItsTemplateWithEveryTextResolved) {
  std::unique_ptr<MainDialog> dialog = MainDialog::Create(resources_, &dialogs_);
  ASSERT_TRUE(dialog);
  const QString title = dialog->windowTitle();
  EXPECT_TRUE(title.startsWith(QString::fromUtf8(GetParam().title_start))) << title.toStdString();
  // The version must be filled in and close the title, as in "(ver. 1.2.3)"; a placeholder left in
  // the text fails here.
  EXPECT_TRUE(title.contains(QRegularExpression(QStringLiteral(" \\d+\\.\\d+\\.\\d+\\)$"))))
      << title.toStdString();

  for (uint32_t id : {kSourceEdit, kDestinationEdit}) {
    EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog->Control(id))) << id;
  }
  EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog->Control(kSourceEdit))->isReadOnly());
  EXPECT_FALSE(qobject_cast<QLineEdit*>(dialog->Control(kDestinationEdit))->isReadOnly());
  for (uint32_t id : {kBrowseSourceButton, kBrowseDestinationButton, kConvertButton}) {
    auto* button = qobject_cast<QPushButton*>(dialog->Control(id));
    ASSERT_TRUE(button) << id;
    EXPECT_FALSE(button->text().isEmpty()) << id;
  }
  EXPECT_TRUE(qobject_cast<QProgressBar*>(dialog->Control(kProgressBar)));
  EXPECT_TRUE(qobject_cast<QLabel*>(dialog->Control(kWebLink)));

  // Both labels carry a mnemonic that leads to their field.
  int labels = 0;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    // The web link is a label too, but it leads to no field and has no place in the count below.
    if (label == dialog->Control(kWebLink)) continue;
    ++labels;
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_TRUE(label->buddy() == dialog->Control(kSourceEdit) ||
                label->buddy() == dialog->Control(kDestinationEdit))
        << label->text().toStdString();
  }
  // Catches a template that lost a label or gained one. A label added to the dialog on purpose
  // needs this number changed.
  EXPECT_EQ(labels, 2);
}

TEST_P(DialogLanguagesTest, NoTextIsClippedAtAnyDesktopFontSize) {
  // 0 stands for the desktop's own size, which is left as it is.
  for (double points : {0.0, 7.0, 11.0, 16.0}) {
    SCOPED_TRACE(points == 0 ? std::string("desktop size") : std::to_string(points) + " pt");
    QFont font = desktop_font_;
    if (points > 0) font.setPointSizeF(points);
    QApplication::setFont(font);
    // Built anew for each size and after setFont, so that the layout is worked out with the font
    // under test.
    std::unique_ptr<MainDialog> dialog = MainDialog::Create(resources_, &dialogs_);
    ASSERT_TRUE(dialog);
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
      if (qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget)) {
        ExpectFits(widget, Shown(widget), widget->metaObject()->className());
      }
    }
    // Convert turns into Stop, and back, in the same button.
    auto* convert = qobject_cast<QPushButton*>(dialog->Control(kConvertButton));
    // The button shows one of these texts at a time, yet its width is fixed by then, so both are
    // measured against it.
    for (uint32_t id : {kStopString, kConvertString}) {
      ExpectFits(convert, QString::fromStdString(LoadString(resources_, id)), "Convert button");
    }
    // The widgets stay inside the window.
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
      // geometry() is relative to the parent, so it can be compared with the dialog's rectangle
      // just for direct children.
      if (widget->parentWidget() != dialog.get()) continue;
      EXPECT_TRUE(dialog->rect().contains(widget->geometry())) << widget->metaObject()->className();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, DialogLanguagesTest,
                         ::testing::Values(Language{"", "Zendry Converter Lite (ver. "},
                                           Language{"en", "Zendry Converter Lite (ver. "},
                                           Language{"de", "Zendry Converter Lite (Version "},
                                           Language{"ru", "Zendry Converter Lite (версия "}),
                         [](const ::testing::TestParamInfo<Language>& info) {
                           // The name becomes part of the test's name, which GoogleTest does not
                           // allow to be empty, hence a word for the built-in case.
                           const std::string id = info.param.id;
                           return id.empty() ? std::string("BuiltIn") : id;
                         });

TEST(DialogTemplate, OneWithoutTheDialogsControlsGivesWayToTheBuiltInOne) {
  // A translation whose template lost the Convert button, with its texts.
  ResourceFile resources;
  // The texts and the template are replaced separately: string 202 is usable, while dialog 203 has
  // two controls and lacks the buttons looked for below.
  ASSERT_TRUE(resources.LoadText(R"xml(<Languages><Language ID="xx">
      <Strings><String ID="202" Data="Translated (%s)"/></Strings>
      <Dialogs><Dialog ID="203" Style="113901760" X="0" Y="0" Width="100" Height="20">
        <Control ID="1000" Style="1350633600" SystemClass="129" X="2" Y="2" Width="50" Height="12"/>
        <Control ID="1001" Style="1350631552" SystemClass="129" X="2" Y="2" Width="50" Height="12"/>
      </Dialog></Dialogs></Language></Languages>)xml"));
  ASSERT_TRUE(resources.SelectLanguage("xx"));
  test::ScriptedDialogs dialogs;
  std::unique_ptr<MainDialog> dialog = MainDialog::Create(resources, &dialogs);
  ASSERT_TRUE(dialog);
  // Finding these buttons shows that the built-in template was used, and the title below shows
  // that the translated string was kept with it.
  EXPECT_TRUE(qobject_cast<QPushButton*>(dialog->Control(kConvertButton)));
  EXPECT_TRUE(qobject_cast<QPushButton*>(dialog->Control(kBrowseSourceButton)));
  EXPECT_TRUE(dialog->windowTitle().startsWith(QStringLiteral("Translated (")));
}

TEST(Startup, TheCommandLineNamesOneSourceWithItsQuotesTrimmed) {
  struct Case {
    QStringList arguments;
    const char* source;
  };
  // The first argument is the program's name and the second is the source; later ones are ignored.
  // Quotes go from both ends however many there are, one inside the name stays, and an argument of
  // nothing but quotes gives an empty source.
  const Case cases[] = {
      {{"zendry"}, ""},
      {{"zendry", "book.djvu"}, "book.djvu"},
      {{"zendry", "\"/books/my book.djvu\""}, "/books/my book.djvu"},
      {{"zendry", "\"\"odd.tif\"\""}, "odd.tif"},
      {{"zendry", "in\"side.tif"}, "in\"side.tif"},
      {{"zendry", "\"\""}, ""},
      {{"zendry", "first.cbz", "second.cbz"}, "first.cbz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLineSource(c.arguments), QString::fromUtf8(c.source))
        << c.arguments.join(u' ').toStdString();
  }
}

TEST(Startup, ZendryWithAPathOpensTheDialogWithTheFieldsFilled) {
  // Start-up reads the data files beside the test program, as zendry does.
  QString source, destination, title;
  // Set before RunZendry because that call blocks in the event loop; the timer fires inside it.
  // The lambda can capture the strings by reference, as they outlive the call.
  QTimer::singleShot(0, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<MainDialog*>(window);
      // The application's top-level widgets can include others and hidden ones, so the visible
      // MainDialog is picked out.
      if (!dialog || !dialog->isVisible()) continue;
      source = qobject_cast<QLineEdit*>(dialog->Control(kSourceEdit))->text();
      destination = qobject_cast<QLineEdit*>(dialog->Control(kDestinationEdit))->text();
      title = dialog->windowTitle();
      // Closing the dialog lets RunZendry return, so the texts are copied first.
      dialog->close();
    }
  });
  EXPECT_EQ(RunZendry({QStringLiteral("zendry"), QStringLiteral("\"/books/b.c/book.djvu\"")}), 0);
  EXPECT_EQ(source, QStringLiteral("/books/b.c/book.djvu"));
  // The folder name has a dot of its own on purpose: cutting the path at its first dot would give
  // /books/b.pdf.
  EXPECT_EQ(destination, QStringLiteral("/books/b.c/book.pdf"));
  EXPECT_TRUE(title.startsWith(QStringLiteral("Zendry Converter Lite (ver. ")))
      << title.toStdString();
}

}  // namespace
}  // namespace zendry
