// The main dialog as its user meets it, on the real widgets: file and
// message dialogs answer from a script, conversions run on the real engine.
#include "app/gui/main_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>

#include "app/cpu_count.h"
#include "app/gui/dialog_job.h"
#include "app/resources/resource_file.h"
#include "app/resources/resource_ids.h"
#include "sources/remote/remote_reader.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/pdf_outline_readers.h"
#include "tests/support/process_temp_dir.h"
#include "tests/support/thread_hold.h"

namespace zendry {
namespace {

using test::MemoryReader;
using test::ScriptedDialogs;

// The build sets the corpus folder. Tests that read from it call RequireCorpus() first and return
// when skipped; the other tests make their own input.
const QString kCorpus = QStringLiteral(ZENDRY_CORPUS_DIR);
const QString kShortBook = kCorpus + QStringLiteral("/djvu/djvujs/czech_1-3.djvu");  // 3 pages
const QString kLongBook = kCorpus + QStringLiteral("/djvu/djvujs/malliavin.djvu");   // 115 pages

// Nothing is put between folder and name, so ProcessTempDir() has to end in a slash. Nothing is
// created either, and equal names give equal paths across the tests of a process, which is why
// some tests remove their output before converting.
QString Scratch(const char* name) {
  return QString::fromStdString(test::ProcessTempDir()) + QString::fromUtf8(name);
}

// Replaces whatever the file held. A failed ASSERT returns from this helper only: the test is
// marked failed, but the caller goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns a maker of readers into the opener a DialogJob takes, ignoring the path and leaving the
// error text unset. One conversion calls it several times, also from its page threads, so `make`
// should hand out a new reader at each call.
DialogJob::SourceOpener OpensAs(std::function<Ref<DocumentReader>()> make) {
  return [make](const std::string&, std::string*) { return make(); };
}

// Each test builds its dialog with Make(), sets the answers in dialogs_, fills the fields and
// clicks. Reports from the worker reach the dialog only while events are processed, so a test sees
// the end of a conversion through WaitIdle() or another qWaitFor.
class MainDialogTest : public ::testing::Test {
 protected:
  // Without an opener the job reads real files. A second call in one test replaces the dialog and
  // its job but keeps dialogs_, so recorded messages and answers carry over until the test clears
  // them.
  void Make(DialogJob::SourceOpener opener = {}) {
    auto job = std::make_unique<DialogJob>(opener);
    // Taken before the move, which leaves `job` null. The dialog owns the job, so this pointer is
    // good only until the dialog is replaced or destroyed.
    job_ = job.get();
    dialog_ = MainDialog::Create(resources_, &dialogs_, std::move(job));
    ASSERT_TRUE(dialog_);
    dialog_->show();
  }
  // Skips from a helper: the caller still returns when IsSkipped().
  void RequireCorpus() {
    if (!QFileInfo::exists(kShortBook) || !QFileInfo::exists(kLongBook)) {
      GTEST_SKIP() << "corpus not found at " << kCorpus.toStdString();
    }
  }

  QLineEdit* Source() const { return Widget<QLineEdit>(kSourceEdit); }
  QLineEdit* Destination() const { return Widget<QLineEdit>(kDestinationEdit); }
  QPushButton* Convert() const { return Widget<QPushButton>(kConvertButton); }
  QProgressBar* Bar() const { return Widget<QProgressBar>(kProgressBar); }
  // A control that is missing or of another type fails the test with its id, and null is returned.
  template <class T>
  T* Widget(uint32_t id) const {
    T* widget = qobject_cast<T*>(dialog_->Control(id));
    EXPECT_TRUE(widget) << "control " << id;
    return widget;
  }

  // The order matters: setting the source also derives a destination, /memory/book.djvu giving
  // /memory/book.pdf, which would overwrite a destination set earlier.
  void Fill(const QString& source, const QString& destination) {
    dialog_->SetSourceRequest(source);
    Destination()->setText(destination);
  }
  // Waiting has to run the event loop, since the worker's queued reports are what end the
  // conversion for the dialog. False means the time ran out with the conversion still going.
  bool WaitIdle(int timeout_ms = 120000) {
    return QTest::qWaitFor([this] { return !dialog_->Converting(); }, timeout_ms);
  }
  // The four controls, the bar and the link as the state shows them.
  void ExpectIdle() {
    EXPECT_FALSE(dialog_->Converting());
    EXPECT_EQ(Convert()->text(), QStringLiteral("Convert"));
    for (uint32_t id :
         {kSourceEdit, kDestinationEdit, kBrowseSourceButton, kBrowseDestinationButton}) {
      EXPECT_TRUE(dialog_->Control(id)->isEnabled()) << id;
    }
    // isVisible() is true only while the window itself is shown, so this check relies on the
    // show() in Make() and does not fit a dialog that has been closed.
    EXPECT_FALSE(Bar()->isVisible());
    EXPECT_TRUE(dialog_->Control(kWebLink)->isVisible());
  }
  // Meant for right after the click. Even a conversion whose worker has already ended still counts
  // as running until its last report is delivered, so a fast one cannot slip past these checks.
  void ExpectConverting() {
    EXPECT_TRUE(dialog_->Converting());
    EXPECT_EQ(Convert()->text(), QStringLiteral("Stop"));
    for (uint32_t id :
         {kSourceEdit, kDestinationEdit, kBrowseSourceButton, kBrowseDestinationButton}) {
      EXPECT_FALSE(dialog_->Control(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(Bar()->isVisible());
    EXPECT_FALSE(dialog_->Control(kWebLink)->isVisible());
  }

  ResourceFile resources_;  // no file: the built-in texts and template
  ScriptedDialogs dialogs_;
  // Declared after dialogs_, whose address it was given: members are destroyed in reverse order,
  // so the dialog goes first.
  std::unique_ptr<MainDialog> dialog_;
  DialogJob* job_ = nullptr;  // the dialog's
};

TEST_F(MainDialogTest, DerivesTheDestinationFromTheSourcesFileName) {
  struct Case {
    const char* source;
    const char* before;
    const char* after;
  };
  // A bare trailing dot counts as an empty extension, so "scan." becomes "scan.pdf". A relative
  // source gives a relative destination, and the folder of the old destination is not kept.
  const Case cases[] = {
      {"/home/u/book.djvu", "", "/home/u/book.pdf"},
      // A dot in a folder's name is no extension: the field stays as it was.
      {"/home/u/a.b/report", "/home/u/old.pdf", "/home/u/old.pdf"},
      {"/home/u/a.b/report", "", ""},
      // Only the last dot goes.
      {"/srv/book.fb2.zip", "", "/srv/book.fb2.pdf"},
      {"/srv/scan.", "", "/srv/scan.pdf"},
      {"relative.tif", "/x/old.pdf", "relative.pdf"},
  };
  Make();
  // One dialog serves all rows, so each row sets the destination first; otherwise it would start
  // from the previous row's result.
  for (const Case& c : cases) {
    Destination()->setText(QString::fromUtf8(c.before));
    dialog_->SetSourceRequest(QString::fromUtf8(c.source));
    EXPECT_EQ(Source()->text(), QString::fromUtf8(c.source));
    EXPECT_EQ(Destination()->text(), QString::fromUtf8(c.after)) << c.source;
  }
  // An empty request is no request.
  dialog_->SetSourceRequest(QString());
  // This is the source of the table's last row: a row added after it changes the value expected
  // here.
  EXPECT_EQ(Source()->text(), QStringLiteral("relative.tif"));
}

TEST_F(MainDialogTest, TheLastOfThreeDroppedFilesWins) {
  Make();
  // Sends the enter and then the drop straight to the field. The drop follows even when the enter
  // was refused, so the text checks after a refusal show that neither event changed anything.
  const auto drop = [](QLineEdit* edit, const QList<QUrl>& urls, const QString& text = {}) {
    QMimeData mime;
    if (!urls.isEmpty()) mime.setUrls(urls);
    if (!text.isEmpty()) mime.setText(text);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &drop);
    // Only the enter's acceptance is returned; what the drop did is read from the fields.
    return enter.isAccepted();
  };
  const QList<QUrl> three = {QUrl::fromLocalFile(QStringLiteral("/d/one.tif")),
                             QUrl::fromLocalFile(QStringLiteral("/d/two.cbz")),
                             QUrl::fromLocalFile(QStringLiteral("/d/three.djvu"))};

  EXPECT_TRUE(drop(Source(), three));
  EXPECT_EQ(Source()->text(), QStringLiteral("/d/three.djvu"));
  // A dropped source goes through the same derivation as a requested one.
  EXPECT_EQ(Destination()->text(), QStringLiteral("/d/three.pdf"));

  // On the destination the file is taken as it is, and the source stays.
  EXPECT_TRUE(drop(Destination(), three));
  EXPECT_EQ(Destination()->text(), QStringLiteral("/d/three.djvu"));
  EXPECT_EQ(Source()->text(), QStringLiteral("/d/three.djvu"));

  // Text and remote files are no file of ours.
  EXPECT_FALSE(drop(Destination(), {}, QStringLiteral("/d/typed.pdf")));
  // The address ends in .djvu, but it is no local file, and that alone has to be enough to refuse
  // it.
  EXPECT_FALSE(drop(Source(), {QUrl(QStringLiteral("https://example.org/book.djvu"))}));
  EXPECT_EQ(Destination()->text(), QStringLiteral("/d/three.djvu"));
  EXPECT_EQ(Source()->text(), QStringLiteral("/d/three.djvu"));
}

TEST_F(MainDialogTest, BrowseOffersTheFiltersOfTheStringTable) {
  Make();
  dialogs_.open_answer = QStringLiteral("/books/chosen.cbr");
  QTest::mouseClick(Widget<QPushButton>(kBrowseSourceButton), Qt::LeftButton);
  ASSERT_EQ(dialogs_.open_filters.size(), 6);
  EXPECT_EQ(dialogs_.open_filters[0], QStringLiteral("DjVu Files (*.djvu *.djv)"));
  EXPECT_EQ(dialogs_.open_filters[3], QStringLiteral("DCX Files (*.dcx *.pcx)"));
  // Looked up through the index the dialog preselects, so the index and the text are checked
  // together.
  EXPECT_EQ(dialogs_.open_filters[dialogs_.open_selected],
            QStringLiteral("All supported formats (*.djvu *.djv *.tif *.tiff *.cbr *.cbz *.pcx "
                           "*.dcx)"));
  EXPECT_EQ(dialogs_.open_filters[5], QStringLiteral("All Files (*)"));
  EXPECT_EQ(Source()->text(), QStringLiteral("/books/chosen.cbr"));
  // Choosing a source derives the destination too, without a visit to the save dialog.
  EXPECT_EQ(Destination()->text(), QStringLiteral("/books/chosen.pdf"));

  dialogs_.save_answer = QStringLiteral("/out/elsewhere.pdf");
  QTest::mouseClick(Widget<QPushButton>(kBrowseDestinationButton), Qt::LeftButton);
  EXPECT_EQ(dialogs_.save_filters,
            QStringList({QStringLiteral("PDF Files (*.pdf)"), QStringLiteral("All Files (*)")}));
  EXPECT_EQ(dialogs_.save_selected, 0);
  EXPECT_EQ(dialogs_.save_suffix, QStringLiteral("pdf"));
  EXPECT_EQ(Destination()->text(), QStringLiteral("/out/elsewhere.pdf"));

  // Cancelled, both leave the fields alone.
  dialogs_.open_answer.clear();
  dialogs_.save_answer.clear();
  QTest::mouseClick(Widget<QPushButton>(kBrowseSourceButton), Qt::LeftButton);
  QTest::mouseClick(Widget<QPushButton>(kBrowseDestinationButton), Qt::LeftButton);
  EXPECT_EQ(Source()->text(), QStringLiteral("/books/chosen.cbr"));
  EXPECT_EQ(Destination()->text(), QStringLiteral("/out/elsewhere.pdf"));
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(MainDialogTest, ConvertWithAnEmptySourceBrowsesFirst) {
  int opened = 0;
  Make(OpensAs([&] {
    ++opened;
    return Ref<DocumentReader>(MakeRef<MemoryReader>(2));
  }));
  Destination()->setText(QStringLiteral("/stays/as/it/is.pdf"));
  QTest::mouseClick(Convert(), Qt::LeftButton);
  // Just the source picker came up: cancelling it ends the click, and no save dialog follows.
  EXPECT_EQ(dialogs_.file_dialogs, 1);
  EXPECT_EQ(dialogs_.open_selected, 4);
  EXPECT_TRUE(Source()->text().isEmpty());
  EXPECT_EQ(Destination()->text(), QStringLiteral("/stays/as/it/is.pdf"));
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(dialogs_.messages.empty());
  ExpectIdle();

  // A chosen file is converted into the destination derived from it.
  dialogs_.open_answer = Scratch("browsed.djvu");
  // One click both browses and converts. No browsed.djvu exists on disk, as the opener ignores the
  // path and supplies two pages; the derived browsed.pdf takes the place of the destination typed
  // above.
  QTest::mouseClick(Convert(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  // Once at the start, and again by each page thread that got going.
  EXPECT_GE(opened, 1);
  EXPECT_TRUE(test::QpdfAccepts(Scratch("browsed.pdf")));
}

TEST_F(MainDialogTest, ReplacePromptNoStartsNothingYesReplaces) {
  RequireCorpus();
  if (IsSkipped()) return;
  Make();
  const QString pdf = Scratch("existing.pdf");
  // No comes first, and the file is written anew in each round, so both rounds meet the same
  // existing destination.
  for (bool yes : {false, true}) {
    WriteFile(pdf, "not a PDF yet");
    dialogs_.messages.clear();
    // In the second round this also answers the completion question with Yes. The PDF's address is
    // then only recorded in dialogs_.opened; no viewer starts.
    dialogs_.yes = yes;
    Fill(kShortBook, pdf);
    QTest::mouseClick(Convert(), Qt::LeftButton);
    ASSERT_FALSE(dialogs_.messages.empty());
    // A reference into the vector: the completion prompt adds a message, which may move the
    // elements, so it must not be used once the conversion goes on.
    const ScriptedDialogs::Message& asked = dialogs_.messages.front();
    EXPECT_TRUE(asked.question);
    EXPECT_EQ(asked.icon, MessageIcon::kWarning);
    EXPECT_EQ(asked.caption, QStringLiteral("Zendry Converter Lite"));
    EXPECT_EQ(asked.text, pdf + QStringLiteral(" already exists. Do you want to replace it?"));
    if (!yes) {
      EXPECT_FALSE(dialog_->Converting());
      EXPECT_EQ(dialogs_.messages.size(), 1u);
      EXPECT_EQ(ReadFile(pdf), QByteArray("not a PDF yet"));
      continue;
    }
    ExpectConverting();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ReadFile(pdf).startsWith("%PDF-"));
    EXPECT_TRUE(test::QpdfAccepts(pdf));
  }
}

TEST_F(MainDialogTest, ConvertsADocumentToTheCompletionPromptAndOpensThePdf) {
  RequireCorpus();
  if (IsSkipped()) return;
  Make();
  const QString pdf = Scratch("short book.pdf");
  Fill(kShortBook, pdf);
  std::vector<int> values;
  QObject::connect(Bar(), &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });
  dialogs_.yes = true;
  // Called from inside AskYesNo, after the message is recorded and before the answer is returned.
  // This is the one moment to see the full bar, which is back at 0 once the conversion has ended.
  dialogs_.while_asking = [&] {
    // The bar stands at its end under the question.
    EXPECT_EQ(Bar()->maximum(), 3);
    EXPECT_EQ(Bar()->value(), 3);
  };

  QTest::mouseClick(Convert(), Qt::LeftButton);
  ExpectConverting();
  ASSERT_TRUE(WaitIdle());
  ExpectIdle();

  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].question);
  EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(dialogs_.messages[0].text,
            QStringLiteral("Conversion is completed.\nOpen destination file?"));
  EXPECT_TRUE(dialogs_.messages[0].details.isEmpty());
  EXPECT_EQ(dialogs_.opened, std::vector<QUrl>{QUrl::fromLocalFile(pdf)});
  // Page by page, then back to 0 for the next conversion.
  EXPECT_TRUE(std::find(values.begin(), values.end(), 1) != values.end());
  // The value 3 is not searched for here, as the check under the question has already seen it.
  EXPECT_TRUE(std::find(values.begin(), values.end(), 2) != values.end());
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_TRUE(test::QpdfAccepts(pdf));
  EXPECT_EQ(test::PdfPages(pdf), 3);

  // Answered No, the file is left unopened.
  dialogs_.opened.clear();
  dialogs_.yes = false;
  dialogs_.while_asking = {};
  // A new name, so that no replace question comes up: No would answer that one as well, and
  // nothing would be converted at all.
  Fill(kShortBook, Scratch("unopened.pdf"));
  QTest::mouseClick(Convert(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(dialogs_.opened.empty());
}

TEST_F(MainDialogTest, StopOrCloseMidwayLeavesAValidPdfAndNoPrompt) {
  RequireCorpus();
  if (IsSkipped()) return;
  for (bool close : {false, true}) {
    // Each round needs a new dialog, since closing hides the one it is done on.
    Make();
    const QString pdf = Scratch(close ? "closed.pdf" : "stopped.pdf");
    QFile::remove(pdf);  // no replace prompt when the test is repeated
    Fill(kLongBook, pdf);
    dialogs_.messages.clear();
    QTest::mouseClick(Convert(), Qt::LeftButton);
    // Waiting for two reported pages makes sure the conversion is truly under way, and gives the
    // lower bound for the page count below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar()->value() >= 2; }, 120000));
    if (close) {
      dialog_->close();
      EXPECT_FALSE(dialog_->isVisible());
    } else {
      // The same button, which reads Stop by now. The idle state is expected as soon as the click
      // returns, with no wait in between.
      QTest::mouseClick(Convert(), Qt::LeftButton);
      ExpectIdle();
      EXPECT_EQ(Bar()->value(), 0);
    }
    // Stop returns once the worker has ended: whatever it reported is
    // queued by now, and none of it may lead anywhere.
    EXPECT_FALSE(dialog_->Converting());
    // Delivers what the worker had queued before it ended. A report still acted upon would show up
    // as a message in the next check.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_EQ(test::ChildrenNamed(kPageWorkerName), 0) << "page workers outlived the stop";
    EXPECT_TRUE(test::QpdfAccepts(pdf));
    const int pages = test::PdfPages(pdf);
    EXPECT_GE(pages, 2);
    // Fewer than the book's 115 pages shows that the conversion was cut short and had not simply
    // finished.
    EXPECT_LT(pages, 115);
  }
}

// DjVu pages of every thread but the first are read by page workers, as on
// the command line: DjVu readers of many threads in one process, released
// while others still decode, crashed a dialog stopped midway. Every worker
// is reaped by the time the conversion has ended.
TEST_F(MainDialogTest, DjvuPagesAreReadByPageWorkersThatEndWithTheConversion) {
  RequireCorpus();
  if (IsSkipped()) return;
  if (UsableCpuCount() < 2) GTEST_SKIP() << "one CPU: a conversion reads on one thread";
  const QString worker =
      QCoreApplication::applicationDirPath() + QStringLiteral("/") + QString(kPageWorkerName);
  // The worker program is looked for beside the test's own executable.
  if (!QFileInfo::exists(worker)) GTEST_SKIP() << "no page worker at " << worker.toStdString();
  Make();
  const QString pdf = Scratch("read by workers.pdf");
  QFile::remove(pdf);
  Fill(kLongBook, pdf);
  QTest::mouseClick(Convert(), Qt::LeftButton);
  // The highest number of workers seen at once. qWaitFor calls the condition again and again while
  // it processes events, so this is a sample: it can miss short-lived workers, and the test asks
  // for no more than one.
  int most = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        most = std::max(most, test::ChildrenNamed(kPageWorkerName));
        return !dialog_->Converting();
      },
      300000));
  EXPECT_GE(most, 1);
  EXPECT_EQ(test::ChildrenNamed(kPageWorkerName), 0);
  // The full count shows that handing pages to workers loses none of them.
  EXPECT_EQ(test::PdfPages(pdf), 115);
}

TEST_F(MainDialogTest, AReportQueuedBeforeStopIsIgnored) {
  // Shared, because the opener holding these lives in the fixture's dialog, which is destroyed
  // after the locals of the test body.
  auto hold = std::make_shared<test::ThreadHold>();
  // Off for the first conversion, which runs straight through, and on for the second. It is atomic
  // because the reading thread looks at it while the UI thread sets it.
  auto hold_reads = std::make_shared<std::atomic<bool>>(false);
  Make(OpensAs([hold, hold_reads] {
    return Ref<DocumentReader>(MakeRef<MemoryReader>(1, nullptr, [hold, hold_reads](int32_t) {
      if (*hold_reads) hold->Reach();
    }));
  }));
  const QString pdf = Scratch("raced.pdf");
  QFile::remove(pdf);
  Fill(QStringLiteral("/memory/raced.djvu"), pdf);
  Convert()->click();
  // The worker ends while the UI thread waits for it: its reports wait in the queue.
  job_->Wait();
  ASSERT_TRUE(QFileInfo::exists(pdf));
  // The PDF is finished, yet the dialog still counts as converting, because no events were
  // processed since the click and the final report lies undelivered.
  ASSERT_TRUE(dialog_->Converting());
  Convert()->click();  // Stop, before the queued Finished is seen
  ExpectIdle();
  // And a second conversion at once, held at its page while the first
  // one's reports are delivered.
  *hold_reads = true;
  // Answers both questions to come: the replacement now and the completion prompt at the end.
  dialogs_.yes = true;
  Convert()->click();
  // Exactly one message also shows that the first conversion never got to its completion prompt.
  ASSERT_EQ(dialogs_.messages.size(), 1u);  // replace the first one's PDF?
  ASSERT_TRUE(dialog_->Converting());
  // From here the second conversion cannot finish by itself, so if it ended during the delivery
  // below, the first one's report would be the cause.
  ASSERT_TRUE(hold->WaitReached());
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(dialog_->Converting()) << "ended by the first conversion's report";
  // Has to come before WaitIdle(), as the held page would otherwise keep the conversion from
  // ending.
  hold->Release();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(dialogs_.messages[1].text,
            QStringLiteral("Conversion is completed.\nOpen destination file?"));
}

TEST_F(MainDialogTest, EnterDoesNothingAndTabWalksTheControls) {
  RequireCorpus();
  if (IsSkipped()) return;
  Make();
  // Keyboard focus is reported only for the active window, so the dialog has to be active before
  // the walk starts.
  QApplication::setActiveWindow(dialog_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  // Both fields hold usable values, so an Enter that reached the Convert button would really start
  // a conversion and be noticed.
  Fill(kShortBook, Scratch("never.pdf"));
  // The source field stands at both ends: after five Tabs the focus must be back where it began.
  const uint32_t order[] = {kSourceEdit,      kBrowseSourceButton,
                            kDestinationEdit, kBrowseDestinationButton,
                            kConvertButton,   kSourceEdit};
  Source()->setFocus();
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(QApplication::focusWidget(), dialog_->Control(order[i])) << i;
    // Return and the keypad's Enter are separate keys in Qt. Both are tried on each control, the
    // browse buttons included, where a reaction would count in file_dialogs.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(QApplication::focusWidget(), key);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(dialog_->Converting());
  EXPECT_EQ(dialogs_.file_dialogs, 0);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_FALSE(QFileInfo::exists(Scratch("never.pdf")));
}

TEST_F(MainDialogTest, AFailingConversionSaysWhy) {
  struct Case {
    const char* name;
    DialogJob::SourceOpener opener;
    const char* destination;
    const char* reason;
  };
  // The first reader is sound, so only the missing folder can fail it. The reason of the second
  // row contains the source path, which must match the one filled in below.
  const Case cases[] = {
      {"destination folder missing",
       OpensAs([] { return Ref<DocumentReader>(MakeRef<MemoryReader>(2)); }),
       "no such folder/out.pdf", "No such file or directory"},
      {"no page readable", OpensAs([] {
         return Ref<DocumentReader>(MakeRef<MemoryReader>(3, [](int32_t) { return false; }));
       }),
       "unreadable.pdf", "Cannot convert /memory/book.djvu: none of its 3 pages"},
      {"no pages", OpensAs([] { return Ref<DocumentReader>(MakeRef<MemoryReader>(0)); }),
       "empty.pdf", "The document has no pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.messages.clear();
    Make(c.opener);
    const QString pdf = Scratch(c.destination);
    Fill(QStringLiteral("/memory/book.djvu"), pdf);
    QTest::mouseClick(Convert(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectIdle();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    const ScriptedDialogs::Message& told = dialogs_.messages[0];
    EXPECT_FALSE(told.question);
    EXPECT_EQ(told.caption, QStringLiteral("Zendry Converter Lite"));
    EXPECT_TRUE(told.text.contains(QString::fromUtf8(c.reason))) << told.text.toStdString();
    // A failed conversion leaves no file behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(pdf));
  }
}

TEST_F(MainDialogTest, LostPagesAreSummedUpBelowTheQuestion) {
  // Pages 3 to 26 of 30 cannot be read: one summary, no box per page.
  Make(OpensAs([] {
    // The reader counts from 0: indexes 0, 1 and 26 to 29 can be read, and indexes 2 to 25, which
    // are pages 3 to 26, are lost.
    return Ref<DocumentReader>(
        MakeRef<MemoryReader>(30, [](int32_t page) { return page < 2 || page > 25; }));
  }));
  Fill(QStringLiteral("/memory/damaged.djvu"), Scratch("damaged.pdf"));
  QTest::mouseClick(Convert(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].question);
  const QStringList lines = dialogs_.messages[0].details.split(u'\n');
  ASSERT_EQ(lines.size(), 2) << dialogs_.messages[0].details.toStdString();
  // Of the 24 lost pages the first ten are named, 3 to 12, and the other 14 are only counted. The
  // reason in brackets is the text of MemoryReader::LastError().
  EXPECT_EQ(lines[1], QStringLiteral("Pages 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 and 14 more: written "
                                     "blank (the page is damaged)"));
  // Lost pages keep their place as blank ones, so the count stays at 30.
  EXPECT_EQ(test::PdfPages(Scratch("damaged.pdf")), 30);
}

// The dialog attaches the outline as the command line does: the bookmarks
// are there, and an outline cut at its depth is said below the question.
TEST_F(MainDialogTest, TheOutlineBecomesBookmarksAndACutIsSaid) {
  RequireCorpus();
  if (IsSkipped()) return;
  Make();
  dialogs_.yes = false;
  const std::string book = kCorpus.toStdString() + "/djvu/djvujs/navm_fgbz.djvu";
  const QString pdf = Scratch("outlined.pdf");
  Fill(QString::fromStdString(book), pdf);
  QTest::mouseClick(Convert(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  std::vector<test::Bookmark> mutool, qpdf;
  std::string error;
  ASSERT_TRUE(test::MutoolOutline(pdf.toStdString(), &mutool, &error)) << error;
  ASSERT_TRUE(test::QpdfOutline(pdf.toStdString(), &qpdf, &error)) << error;
  // Needed beside the comparison, since two empty outlines would be equal too.
  EXPECT_FALSE(mutool.empty());
  EXPECT_EQ(mutool, qpdf);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].details.isEmpty());

  // An archive whose folders nest 300 deep.
  const QString staging = Scratch("deep/");
  // "top" and 300 folders below it, well past the limit of 256 levels named in the expected
  // message.
  QString folder = staging + QStringLiteral("top");
  for (int i = 0; i < 300; ++i) folder += QStringLiteral("/d");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The length is given because the literal contains zero bytes; without it the array would end at
  // the first one.
  const QByteArray bmp(
      "BM:\0\0\0\0\0\0\0\x36\0\0\0(\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0"
      "\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x80\x80\0",
      58);
  // One image at the root and one at the very bottom, so the archive has pages on both sides of
  // the cut.
  WriteFile(staging + QStringLiteral("cover.bmp"), bmp);
  WriteFile(folder + QStringLiteral("/1.bmp"), bmp);
  const QString cbz = Scratch("deep.cbz");
  // Run from inside the staging folder, so that the names in the archive start there and the
  // temporary path adds no levels. The format is named outright rather than left to the .cbz
  // ending.
  ASSERT_EQ(test::Run(QStringLiteral("bsdtar"),
                      {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-C"),
                       staging, QStringLiteral("-cf"), cbz, QStringLiteral(".")}),
            0);
  dialogs_.messages.clear();
  Fill(cbz, Scratch("deep.pdf"));
  QTest::mouseClick(Convert(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].details,
            QStringLiteral("The outline of ") + cbz +
                QStringLiteral(" nests deeper than 256 levels; deeper entries were left out."));
  EXPECT_TRUE(test::QpdfAccepts(Scratch("deep.pdf")));
}

TEST_F(MainDialogTest, SeventyThousandPagesMoveTheBarToItsEnd) {
  // Static, so that the lambda without captures can use it. The count does not fit in 16 bits: a
  // bar cut to that width would end at 70000 - 65536 = 4464.
  static constexpr int kPages = 70000;
  Make(OpensAs([] { return Ref<DocumentReader>(MakeRef<MemoryReader>(kPages)); }));
  Fill(QStringLiteral("/memory/long.djvu"), Scratch("long.pdf"));
  // The bar returns to 0 at the end, so the highest value is kept as it goes by.
  int highest = 0;
  QObject::connect(Bar(), &QProgressBar::valueChanged,
                   [&](int value) { highest = std::max(highest, value); });
  dialogs_.while_asking = [&] { EXPECT_EQ(Bar()->maximum(), kPages); };
  QTest::mouseClick(Convert(), Qt::LeftButton);
  // The range is already in place when the click returns, before any report is delivered.
  EXPECT_EQ(Bar()->maximum(), kPages);
  // Reports, not the end of the conversion, moved it there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return highest == kPages || !dialog_->Converting(); }, 300000));
  EXPECT_EQ(highest, kPages);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
}

TEST_F(MainDialogTest, SourcesThatCannotBeOpenedSayWhichAndStartNothing) {
  Make();
  const QString unknown = Scratch("notes.xyz");
  WriteFile(unknown, "some text");
  const QString fifo = Scratch("pipe.djvu");
  // Opening a pipe that nobody writes to blocks the reader, so a source opened without a look at
  // its type would hang here. mkfifo also fails when the name exists already.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString missing = Scratch("missing.djvu");
  for (const QString& source : {unknown, fifo, missing}) {
    dialogs_.messages.clear();
    Fill(source, Scratch("unwritten.pdf"));
    QTest::mouseClick(Convert(), Qt::LeftButton);
    // Checked without waiting: the refusal happens within the click itself.
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::kError);
    EXPECT_EQ(dialogs_.messages[0].caption, QStringLiteral("Error open file"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("Can't open file: ") + source);
    ExpectIdle();
  }
  EXPECT_FALSE(QFileInfo::exists(Scratch("unwritten.pdf")));
}

TEST_F(MainDialogTest, TheSourceIsNeverOfferedForReplacement) {
  RequireCorpus();
  if (IsSkipped()) return;
  Make();
  const QString copy = Scratch("own.djvu");
  ASSERT_TRUE(QFile::copy(kShortBook, copy));
  const QString link = Scratch("link-to-own.pdf");
  // On Unix this makes a symbolic link: a different path to the same file, which a comparison of
  // names alone would let through.
  ASSERT_TRUE(QFile::link(copy, link));
  // If the replace question were asked after all, this would agree to it, and the comparison of
  // contents at the end would show the damage.
  dialogs_.yes = true;
  for (const QString& destination : {copy, link}) {
    dialogs_.messages.clear();
    Fill(copy, destination);
    QTest::mouseClick(Convert(), Qt::LeftButton);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_FALSE(dialogs_.messages[0].question);
    EXPECT_EQ(
        dialogs_.messages[0].text,
        destination + QStringLiteral(" is the source document. Choose another destination file."));
    ExpectIdle();
  }
  EXPECT_EQ(ReadFile(copy), ReadFile(kShortBook));
}

TEST_F(MainDialogTest, TheLinkOpensTheHomePage) {
  Make();
  auto* link = Widget<QLabel>(kWebLink);
  const QUrl home(QStringLiteral(ZENDRY_HOME_PAGE));
  // It shows the site it opens, not whatever the template says.
  EXPECT_TRUE(link->text().contains(u'>' + home.host())) << link->text().toStdString();
  // The link looks the same whether or not it has been followed.
  EXPECT_EQ(link->palette().color(QPalette::LinkVisited), link->palette().color(QPalette::Link));
  // The address carried by the signal is not the one opened: the dialog goes to its own home page.
  emit link->linkActivated(QStringLiteral("ignored"));
  EXPECT_EQ(dialogs_.opened, std::vector<QUrl>{home});
}

}  // namespace
}  // namespace zendry
