// The dialog's one way into the conversion engine: it opens the source,
// prepares and runs one conversion at a time, and says how it ended. The
// rest of app/gui sees only this interface, so an engine facade can take
// this file's place without the dialog changing.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ref_counted.h"

namespace zendry {

class DocumentReader;

// Reports of a running conversion, on the worker thread: an implementation
// must hand them to the UI thread without waiting for it.
class DialogJobEvents {
 public:
  virtual ~DialogJobEvents() = default;
  virtual void Progress(int32_t pages_done) = 0;
  virtual void Finished(bool success) = 0;
};

class DialogJob {
 public:
  // An opened reader for path; none, with *reason, when it cannot be had.
  using SourceOpener =
      std::function<Ref<DocumentReader>(const std::string& path, std::string* reason)>;

  // Without an opener, the source is opened as the command line opens it:
  // the reader chosen by the path's extension, only a regular file the
  // process may read (no pipe or device can hold the dialog up), and DjVu
  // pages of the conversion's further threads read by page workers.
  explicit DialogJob(SourceOpener opener = {});
  // Detaches the events and waits for a running worker.
  ~DialogJob();
  DialogJob(const DialogJob&) = delete;
  DialogJob& operator=(const DialogJob&) = delete;

  enum class Prepared {
    kReady,          // *page_count holds the document's pages
    kCannotOpen,     // no reader for it, or it would not open
    kInternalError,  // the engine's objects could not be had
  };
  // Opens source and readies a conversion into destination with the
  // settings every conversion uses. Runs on the caller's thread.
  Prepared Prepare(const std::string& source, const std::string& destination, int32_t* page_count);

  // Runs the prepared conversion. events receives its reports until it
  // finishes or Stop detaches it, and must live until then. False when no
  // worker could be started or one is running.
  bool Start(DialogJobEvents* events);
  // Detaches the events, then asks the worker to finish the page in hand
  // and waits for it: the PDF then holds the pages done so far.
  void Stop();
  // Waits for a worker that has reported Finished to end.
  void Wait();

  // After Finished(false): why, as one sentence.
  QString FailureReason() const;
  // After Finished(true): the pages that lost something, as PageNotes
  // sums them up, and bookmarks left out of a cut outline; empty when
  // nothing was lost.
  QString PageNotesSummary() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
