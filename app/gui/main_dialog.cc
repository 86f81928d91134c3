// The dialog decides from its own state whether Convert means Stop: a
// worker may have finished while its last report is still queued, and the
// button must not start a second conversion under a window that still
// shows the first.
#include "app/gui/main_dialog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "app/gui/destination_path.h"
#include "app/gui/dialog_job.h"
#include "app/gui/drop_target.h"
#include "app/gui/file_filters.h"
#include "app/gui/job_events.h"
#include "app/gui/template_widgets.h"
#include "app/gui/user_dialogs.h"
#include "app/resources/built_in_strings.h"
#include "app/resources/resource_file.h"
#include "app/resources/resource_ids.h"
#include "app/resources/resource_lookup.h"
#include "app/resources/window_styles.h"

namespace zendry {
namespace {

constexpr char kSameFileText[] = "%s is the source document. Choose another destination file.";
constexpr int kAllSupportedFilter = 4;  // "All supported formats", the fifth entry
constexpr uint32_t kWsMaximizeBox = 0x00010000;

// Null both when the template has no such item and when its widget is of another class, so callers
// need one test for either.
template <class T>
T* ControlOf(const std::map<uint32_t, QWidget*>& controls, uint32_t id) {
  const auto it = controls.find(id);
  return it == controls.end() ? nullptr : qobject_cast<T*>(it->second);
}

// The first item with the id decides, as it does in by_id, which keeps the first widget of a
// repeated id.
bool ItemIs(const DialogTemplate& dialog, uint32_t id, uint16_t window_class) {
  for (const DialogItem& item : dialog.items) {
    if (item.id == id) {
      return item.window_class.is_ordinal && item.window_class.ordinal == window_class;
    }
  }
  return false;
}

// The controls without which the dialog cannot do its work.
bool CanServe(const DialogTemplate& dialog) {
  // Initialise and the methods after it use these three without a null test; the other controls
  // may be missing and are tested wherever they are used.
  return ItemIs(dialog, kSourceEdit, kEditClass) && ItemIs(dialog, kDestinationEdit, kEditClass) &&
         ItemIs(dialog, kConvertButton, kButtonClass);
}

Qt::WindowFlags FlagsFor(uint32_t style) {
  // CustomizeWindowHint switches off the default decorations, so the window gets just the ones its
  // style names.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  // The caption style is more than one bit, one of them the border's, so the whole mask must
  // match; a plain "&" would give a merely bordered window a title bar.
  if ((style & kWsCaption) == kWsCaption) flags |= Qt::WindowTitleHint;
  if (style & kWsSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & kWsMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (style & kWsMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

// The link shows the address it opens, whatever site the template names:
// the home page is the build's setting, and a link must not say one site
// and open another.
QString LinkMarkup(const QUrl& address) {
  QString shown = address.host();
  if (address.path() != QStringLiteral("/")) shown += address.path();
  if (shown.isEmpty()) shown = address.toString();
  // Both parts go in with one arg() call: in a chain, a "%20" inside the address could be taken
  // for a placeholder by the second call.
  return QStringLiteral("<a href=\"%1\">%2</a>")
      .arg(address.toString().toHtmlEscaped(), shown.toHtmlEscaped());
}

// Override cursors form a stack, so each set needs its restore; the destructor gives it however
// the scope is left. Keep the scope closed before a message box opens, or the box gets the wait
// cursor too.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

std::unique_ptr<MainDialog> MainDialog::Create(const ResourceFile& resources, UserDialogs* dialogs,
                                               std::unique_ptr<DialogJob> job) {
  DialogTemplate dialog;
  if (!LoadDialogTemplate(resources, kMainDialog, &dialog) || !CanServe(dialog)) {
    // Only the template falls back here: the window is still made with the caller's resources, and
    // its texts come from them.
    const ResourceFile built_in_only;
    if (!LoadDialogTemplate(built_in_only, kMainDialog, &dialog) || !CanServe(dialog)) {
      return nullptr;
    }
  }
  std::unique_ptr<MainDialog> window(new MainDialog(resources, dialogs, std::move(job)));
  TemplateWidgets widgets = BuildTemplateWidgets(dialog, window.get());
  window->controls_ = std::move(widgets.by_id);
  window->setWindowFlags(FlagsFor(dialog.style));
  window->setWindowTitle(widgets.caption);
  // The size must be fixed before Initialise, which centres the window by its width and height.
  window->setFixedSize(widgets.client_size);
  window->Initialise();
  return window;
}

MainDialog::MainDialog(const ResourceFile& resources, UserDialogs* dialogs,
                       std::unique_ptr<DialogJob> job)
    : resources_(resources),
      dialogs_(dialogs),
      job_(job ? std::move(job) : std::make_unique<DialogJob>()) {}

MainDialog::~MainDialog() {
  // Calls the job directly, since StopConversion would go on to update widgets that are about to
  // be destroyed.
  if (job_) job_->Stop();
}

QWidget* MainDialog::Control(uint32_t id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QString MainDialog::Text(uint32_t id) const {
  return QString::fromStdString(LoadString(resources_, id));
}

void MainDialog::Initialise() {
  source_ = ControlOf<QLineEdit>(controls_, kSourceEdit);
  destination_ = ControlOf<QLineEdit>(controls_, kDestinationEdit);
  convert_ = ControlOf<QPushButton>(controls_, kConvertButton);
  progress_ = ControlOf<QProgressBar>(controls_, kProgressBar);
  link_ = ControlOf<QLabel>(controls_, kWebLink);

  if (progress_) progress_->hide();
  if (link_) {
    const QUrl address(QStringLiteral(ZENDRY_HOME_PAGE));
    link_->setTextFormat(Qt::RichText);
    link_->setText(LinkMarkup(address));
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QPalette palette = link_->palette();
    palette.setColor(QPalette::LinkVisited, palette.color(QPalette::Link));
    link_->setPalette(palette);
    // Opens the captured address; the link text the signal passes is not used.
    connect(link_, &QLabel::linkActivated, this, [this, address] { dialogs_->OpenUrl(address); });
    link_->show();
  }

  // DeriveDestinationField reads the source edit, so the dropped path has to be in it by the time
  // this signal comes. A drop on the destination derives nothing.
  connect((new FileDropTarget(source_)), &FileDropTarget::FileDropped, this,
          [this] { DeriveDestinationField(); });
  new FileDropTarget(destination_);

  if (auto* browse = ControlOf<QPushButton>(controls_, kBrowseSourceButton)) {
    connect(browse, &QPushButton::clicked, this, [this] { BrowseSource(); });
  }
  if (auto* browse = ControlOf<QPushButton>(controls_, kBrowseDestinationButton)) {
    connect(browse, &QPushButton::clicked, this, [this] { BrowseDestination(); });
  }
  connect(convert_, &QPushButton::clicked, this, [this] { ConvertOrStop(); });

  const QString version = QString::asprintf("%d.%d.%d", ZENDRY_VERSION_MAJOR, ZENDRY_VERSION_MINOR,
                                            ZENDRY_VERSION_PATCH);
  setWindowTitle(QString::fromStdString(
      FillPlaceholder(LoadString(resources_, kWindowTitleString), version.toStdString())));

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // The screen's own offset counts, as a primary screen need not start at 0. A 400-pixel window
    // on a 1920-pixel screen at x = 0 lands at (1920 - 400) / 2 = 760.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

void MainDialog::SetSourceRequest(const QString& path) {
  if (!path.isEmpty()) SetSource(path);
}

void MainDialog::SetSource(const QString& path) {
  source_->setText(path);
  DeriveDestinationField();
}

void MainDialog::DeriveDestinationField() {
  destination_->setText(DeriveDestination(source_->text(), destination_->text()));
}

bool MainDialog::BrowseSource() {
  const QStringList filters = NameFiltersFrom(Text(kOpenFilterString));
  // Index 4 exists only from five filters on; a shorter list starts at its first.
  const int selected = filters.size() > kAllSupportedFilter ? kAllSupportedFilter : 0;
  const QString path = dialogs_->OpenFileName(this, filters, selected, source_->text());
  if (path.isEmpty()) return false;
  SetSource(path);
  return true;
}

void MainDialog::BrowseDestination() {
  const QStringList filters = NameFiltersFrom(Text(kSaveFilterString));
  const QString path =
      dialogs_->SaveFileName(this, filters, 0, QStringLiteral("pdf"), destination_->text());
  if (!path.isEmpty()) destination_->setText(path);
}

void MainDialog::ConvertOrStop() {
  if (converting_) {
    StopConversion();
  } else {
    StartConversion();
  }
}

void MainDialog::StartConversion() {
  // An empty source opens the file dialog, and cancelling it ends the attempt. A choice fills both
  // edits, which is why their texts are read only after this line.
  if (source_->text().isEmpty() && !BrowseSource()) return;
  const QString source = source_->text();
  const QString destination = destination_->text();
  const QString caption = Text(kProductNameString);

  // The replace prompt would otherwise offer to put the PDF in place of the
  // very document it is made from.
  if (IsSameFile(source, destination)) {
    dialogs_->Tell(
        this, MessageIcon::kWarning, caption,
        QString::fromStdString(FillPlaceholder(kSameFileText, destination.toStdString())));
    return;
  }
  // Asked here because a typed or derived path has not been through the save dialog's own
  // confirmation. An empty destination skips the question and goes to Prepare as it is.
  if (!destination.isEmpty() && QFileInfo::exists(destination)) {
    const QString question =
        QString::fromStdString(FillPlaceholder(kReplacePromptText, destination.toStdString()));
    if (!dialogs_->AskYesNo(this, MessageIcon::kWarning, caption, question, {})) return;
  }

  int32_t page_count = 0;
  DialogJob::Prepared prepared;
  {
    const WaitCursor wait;
    prepared = job_->Prepare(source.toStdString(), destination.toStdString(), &page_count);
  }
  switch (prepared) {
    case DialogJob::Prepared::kReady: break;
    case DialogJob::Prepared::kCannotOpen:
      dialogs_->Tell(this, MessageIcon::kError, Text(kOpenErrorCaptionString),
                     Text(kCantOpenFileString) + source);
      return;
    case DialogJob::Prepared::kInternalError:
      dialogs_->Tell(this, MessageIcon::kWarning, caption, QString::fromUtf8(kInternalErrorText));
      return;
  }

  // Replacing the old events object requires that no worker still reports to it. That holds
  // because converting_ is false here, and a conversion ends only after the job's Stop or Wait.
  events_ = std::make_unique<JobEvents>(++conversion_);
  // Queued delivery also keeps the order right: a worker that finishes at once is heard only after
  // control is back in the event loop, when ShowConverting has set converting_. A direct call
  // could find it false, and OnFinished would drop the report.
  connect(events_.get(), &JobEvents::ProgressReported, this, &MainDialog::OnProgress,
          Qt::QueuedConnection);
  connect(events_.get(), &JobEvents::FinishReported, this, &MainDialog::OnFinished,
          Qt::QueuedConnection);
  // On failure converting_ is still false and no control has changed, so the dialog stays ready
  // for another try.
  if (!job_->Start(events_.get())) {
    dialogs_->Tell(this, MessageIcon::kWarning, caption, QString::fromUtf8(kInternalErrorText));
    return;
  }
  // Kept apart from the edit, so that EndConversion opens the file this conversion wrote.
  converting_to_ = destination;
  if (progress_) {
    // The bar's range is a full int: a document of 70 000 pages still ends at its end.
    progress_->setRange(0, page_count);
    progress_->setValue(0);
  }
  ShowConverting(true);
}

void MainDialog::StopConversion() {
  // Lets closeEvent call this whether or not a conversion runs.
  if (!converting_) return;
  {
    const WaitCursor wait;
    job_->Stop();
  }
  EndConversion(Ending::kStopped);
}

void MainDialog::OnProgress(int conversion, int pages_done) {
  if (conversion != conversion_ || !converting_ || !progress_) return;
  progress_->setValue(pages_done);
}

void MainDialog::OnFinished(int conversion, bool success) {
  if (conversion != conversion_ || !converting_) return;
  // The report is sent from the worker itself, which may still be running. Waiting for it comes
  // before EndConversion reads the job's summary or failure reason.
  job_->Wait();
  EndConversion(success ? Ending::kSucceeded : Ending::kFailed);
}

// The one way out of a started conversion, whether it succeeded, failed or was stopped; a stopped
// one shows no message.
void MainDialog::EndConversion(Ending ending) {
  // Whatever is still queued from this conversion is stale from here on.
  converting_ = false;
  // Done before the message boxes below, whose event loops would deliver reports still queued. The
  // first conversion runs as 1 and its end moves the number to 2, so the next one runs as 3 and a
  // late report numbered 1 matches neither.
  ++conversion_;
  // The bar stands full behind the message, even after a failure, and is reset once the message is
  // closed.
  if (progress_) progress_->setValue(progress_->maximum());
  const QString caption = Text(kProductNameString);
  if (ending == Ending::kSucceeded) {
    if (dialogs_->AskYesNo(this, MessageIcon::kInformation, caption,
                           Text(kConversionCompletedString), job_->PageNotesSummary())) {
      // A local file URL needs an absolute path: "out.pdf" typed alone is resolved against the
      // working directory.
      dialogs_->OpenUrl(QUrl::fromLocalFile(QFileInfo(converting_to_).absoluteFilePath()));
    }
  } else if (ending == Ending::kFailed) {
    dialogs_->Tell(this, MessageIcon::kWarning, caption, job_->FailureReason());
  }
  if (progress_) progress_->setValue(0);
  ShowConverting(false);
}

// Puts every control in the state that fits the flag. The Convert button is left enabled in both,
// since it serves as Stop.
void MainDialog::ShowConverting(bool converting) {
  converting_ = converting;
  convert_->setText(Text(converting ? kStopString : kConvertString));
  for (uint32_t id :
       {kSourceEdit, kDestinationEdit, kBrowseSourceButton, kBrowseDestinationButton}) {
    if (QWidget* control = Control(id)) control->setEnabled(!converting);
  }
  if (progress_) progress_->setVisible(converting);
  if (link_) link_->setVisible(!converting);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  // Closing does not ask first: a running conversion is stopped, and the window closes after that.
  StopConversion();
  event->accept();
}

}  // namespace zendry
