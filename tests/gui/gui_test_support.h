// What the dialog tests share: a UserDialogs that answers from a script and
// records what was shown, an in-memory document reader, and the checks run
// on the PDFs the dialog writes.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/user_dialogs.h"
#include "common/page_image.h"
#include "sources/document_reader.h"

namespace zendry::test {

class ScriptedDialogs final : public UserDialogs {
 public:
  struct Message {
    MessageIcon icon;
    QString caption;
    QString text;
    QString details;
    bool question;
  };

  // Answers.
  QString open_answer;  // empty: cancelled
  QString save_answer;
  bool yes = false;
  // Runs while a question is on screen, before it is answered.
  std::function<void()> while_asking;

  // What was asked.
  QStringList open_filters, save_filters;
  int open_selected = -1, save_selected = -1;
  QString save_suffix;
  int file_dialogs = 0;
  std::vector<Message> messages;
  std::vector<QUrl> opened;

  QString OpenFileName(QWidget*, const QStringList& filters, int selected,
                       const QString&) override {
    ++file_dialogs;
    open_filters = filters;
    open_selected = selected;
    return open_answer;
  }
  QString SaveFileName(QWidget*, const QStringList& filters, int selected, const QString& suffix,
                       const QString&) override {
    ++file_dialogs;
    save_filters = filters;
    save_selected = selected;
    save_suffix = suffix;
    return save_answer;
  }
  bool AskYesNo(QWidget*, MessageIcon icon, const QString& caption, const QString& question,
                const QString& details) override {
    messages.push_back({icon, caption, question, details, true});
    if (while_asking) while_asking();
    return yes;
  }
  void Tell(QWidget*, MessageIcon icon, const QString& caption, const QString& text) override {
    messages.push_back({icon, caption, text, {}, false});
  }
  void OpenUrl(const QUrl& url) override { opened.push_back(url); }
};

// Pages of 8 × 8 white grey pixels; a page `readable` refuses has no image.
// `before_read` runs before each page is read, so that a test can hold a
// conversion midway.
class MemoryReader final : public DocumentReader {
 public:
  explicit MemoryReader(int32_t pages, std::function<bool(int32_t)> readable = {},
                        std::function<void(int32_t)> before_read = {})
      : pages_(pages), readable_(std::move(readable)), before_read_(std::move(before_read)) {}

  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return pages_; }
  int32_t PageWidth(int32_t index) override { return InRange(index) ? 8 : 0; }
  int32_t PageHeight(int32_t index) override { return InRange(index) ? 8 : 0; }
  double ResolutionX(int32_t) override { return 72; }
  double ResolutionY(int32_t) override { return 72; }
  Ref<PageImage> GetPage(int32_t index, double) override {
    if (before_read_) before_read_(index);
    if (!InRange(index) || (readable_ && !readable_(index))) return {};
    Ref<PageImage> page = PageImage::Make(kKindGrey, 8, 8, 0);
    if (page) std::fill(page->Pixels(), page->Pixels() + 64, uint8_t{255});
    return page;
  }
  std::string LastError() const override { return "the page is damaged"; }

 private:
  bool InRange(int32_t index) const { return index >= 0 && index < pages_; }
  const int32_t pages_;
  const std::function<bool(int32_t)> readable_;
  const std::function<void(int32_t)> before_read_;
};

// Children of this process, running or not yet reaped, whose command name
// (as the kernel keeps it: its first 15 bytes) starts `name`.
inline int ChildrenNamed(const std::string& name) {
  const std::string comm = name.substr(0, 15);
  int found = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    FILE* stat = fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
    if (!stat) continue;  // ended meanwhile
    char line[512] = {};
    const size_t n = fread(line, 1, sizeof line - 1, stat);
    fclose(stat);
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::string text(line, n);
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    int ppid = 0;
    if (sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1 || ppid != getpid()) continue;
    if (text.compare(open + 1, close - open - 1, comm) == 0) ++found;
  }
  closedir(proc);
  return found;
}

// A program's exit status and output; -1 when it could not be run.
inline int Run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return -1;
  if (output) *output = QString::fromUtf8(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

inline bool QpdfAccepts(const QString& pdf) {
  return Run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}) == 0;
}

// The page count pdfinfo reads; -1 when it cannot.
inline int PdfPages(const QString& pdf) {
  QString info;
  if (Run(QStringLiteral("pdfinfo"), {pdf}, &info) != 0) return -1;
  for (const QString& line : info.split(u'\n')) {
    if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
  }
  return -1;
}

}  // namespace zendry::test
