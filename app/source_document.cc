/*
 * Turns a path into an open reader and a page source that can open further readers of the same
 * file on demand, then settles the outline, the destination and the encoder settings around it.
 * Problems come back as text in a string argument. AttachOutline takes a reader such as the one
 * OpenSourceDocument leaves in *out.
 */
#include "app/source_document.h"

#include <sys/stat.h>

#include "app/document_outline.h"
#include "app/source_check.h"
#include "pdf/image_encoders.h"
#include "sources/reader_kinds.h"
#include "sources/remote/remote_reader.h"

namespace zendry {

bool OpenSourceDocument(const std::string& path, SourceDocument* out, std::string* reason) {
  std::string why;
  if (!CheckSourceFile(path, &why)) {
    *reason = why;
    return false;
  }
  Ref<DocumentReader> reader = CreateReader(ReaderKindForPath(path));
  if (!reader) {
    *reason = "unsupported document type";
    return false;
  }
  if (reader->Open(path) != 0) {
    *reason = reader->LastError().empty() ? "unreadable document" : reader->LastError();
    return false;
  }
  // Readers are not safe to share between threads: a thread of the page
  // pipeline opens its own, the same way. DjVuLibre's state is the
  // process's, so DjVu readers in one process wait for each other: theirs
  // run in worker processes, or here when no worker can be started.
  const ReaderKind kind = ReaderKindForPath(path);
  // Captures by value, because the opener is handed to the page source and can outlive this call
  // and the caller's path string.
  PageSource::Opener opener = [path, kind]() -> Ref<DocumentReader> {
    if (kind == kDjvuReader) {
      // Looked up once per process, at the first DjVu open; a local static is initialized
      // thread-safely, so several threads may arrive here together.
      static const std::string worker = remote::ProgramBesideThisOne(kPageWorkerName);
      if (Ref<DocumentReader> remote = OpenInWorker(kind, path, worker)) return remote;
    }
    Ref<DocumentReader> again = CreateReader(kind);
    if (!again || again->Open(path) != 0) return {};
    return again;
  };
  Ref<PageSource> pages = MakeRef<PageSource>(reader, std::move(opener));
  if (!pages) {
    *reason = "out of memory";
    return false;
  }
  const int32_t count = pages->PageCount();
  if (count <= 0) {
    *reason = "no pages";
    return false;
  }
  // *out is written only after the last check, which keeps it untouched on every failure.
  out->reader = std::move(reader);
  out->pages = std::move(pages);
  out->page_count = count;
  return true;
}

void AttachOutline(DocumentReader* reader, const std::string& path, ConversionJob* job,
                   std::string* warning) {
  warning->clear();
  Ref<DocumentOutline> outline = MakeRef<DocumentOutline>();
  if (outline) outline->Attach(reader);
  // A failed allocation is treated like a document without an outline: the job gets nullptr and
  // *warning stays empty.
  if (!outline || outline->ChildCount() == 0) {
    job->SetOutline(nullptr);
    return;
  }
  // At most one warning: an outline cut both ways is reported for its depth only.
  if (outline->CutDeep()) {
    *warning = "the outline of " + path + " nests deeper than " +
               std::to_string(DocumentOutline::kMaxDepth) + " levels; deeper entries were left out";
  } else if (outline->CutLong()) {
    *warning = "the outline of " + path + " has more than " +
               std::to_string(DocumentOutline::kMaxNodes) + " entries; the rest were left out";
  }
  job->SetOutline(std::move(outline));
}

bool CheckDestination(const std::string& source, const std::string& destination,
                      std::string* reason) {
  struct stat a, b;
  // Device and inode must both match, since inode numbers repeat across file systems. stat follows
  // symbolic links, so a link to the source counts as the source. A destination that does not
  // exist yet fails stat and is accepted.
  const bool same = destination == source ||
                    (stat(source.c_str(), &a) == 0 && stat(destination.c_str(), &b) == 0 &&
                     a.st_dev == b.st_dev && a.st_ino == b.st_ino);
  if (same) *reason = "refusing to write over the source: " + destination;
  return !same;
}

void UseAvailableEncoders(EncodingSettings* settings, std::string* note) {
  if (note) note->clear();
  if (!IsBatchedBilevel(settings->BilevelEncoder)) return;
  std::string why;
  // A trial with the caller's own settings: the result is only tested, not kept.
  if (MakeSymbolBatchCoder(settings->SymbolMatchThreshold, settings->SymbolMatchWeight,
                           settings->BilevelEncoder == kBilevelJbig2Exact, &why)) {
    return;
  }
  settings->BilevelEncoder = kBilevelJbig2Generic;
  if (note) {
    *note = "JBIG2 symbol coding is not available (" + why +
            "); masks were coded as JBIG2 generic regions";
  }
}

}  // namespace zendry
