// A reader whose document is opened and decoded in a worker process: the
// library behind a reader may keep state for the whole process (DjVuLibre
// does), which makes readers of one process wait for each other; each
// worker has its own. Results come back exactly as the reader in the worker
// gave them, its LastError included.
//
// A worker that dies, hangs or answers garbage costs the call in hand a
// clear reason ("the page worker ended (killed by signal 9)"); the next call
// starts a new worker on the same document.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sources/document_reader.h"
#include "sources/reader_kinds.h"
#include "sources/remote/pixel_area.h"
#include "sources/remote/remote_wire.h"
#include "sources/remote/worker_process.h"

namespace zendry {

// The worker's executable, installed beside the programs that use it.
inline constexpr char kPageWorkerName[] = "zendry-page-worker";

class RemoteReader final : public DocumentReader {
 public:
  // A reader of `kind` run by the worker `program`.
  RemoteReader(ReaderKind kind, std::string program, remote::WaitLimits limits = {});
  RemoteReader(const RemoteReader&) = delete;
  RemoteReader& operator=(const RemoteReader&) = delete;

  // Starts the worker, which opens `path`; nonzero with the reason when the
  // worker cannot be started or cannot open the document.
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;
  // A worker lost during the call marks the layers damaged: the page is
  // then split, and the caller says why.
  bool GetStoredLayers(int32_t index, StoredLayers* out) override;
  bool GetPageText(int32_t index, PageText* out) override;
  bool GetPageLinks(int32_t index, std::vector<PageLink>* out) override;
  std::u16string PageTitle(int32_t index) override;
  DocumentMetadata Metadata() override;
  std::string OpenWarning() const override { return open_warning_; }
  std::string LastError() const override { return error_; }
  // The worker's reader's estimate; 0 when the worker cannot tell. Its
  // estimate of the page's result comes with it, for HandOverBytes.
  int64_t PageDecodingBytes(int32_t index, bool layers) override;
  int64_t PageResultBytes(int32_t index, bool layers) override;
  // The worker holds its own copy of a page until the page has come over:
  // what its reader said the page's result holds, `page_bytes` when it
  // could not tell.
  int64_t HandOverBytes(int64_t page_bytes) const override;

  // The running worker's process id; -1 when none runs. For tests.
  pid_t WorkerPid() const { return worker_.Pid(); }
  // Bytes of the area the worker hands pixels over in that hold memory
  // now. For tests.
  uint64_t AreaResidentBytes() const { return area_.ResidentBytes(); }

 private:
  ~RemoteReader() override;
  bool StartWorker(std::string* why);
  // Sends the call and reads its reply with `parse`; false with error_ set
  // when the worker could not be had or failed, which ends it.
  template <class Parse>
  bool Ask(remote::Call call, int32_t index, double scale, Parse&& parse);
  // Ends the worker after a failed call; error_ says why and how it ended.
  void Lost(const std::string& why, bool closed);
  // A call whose result is a flag and an out-parameter; *answered is
  // false when the worker failed.
  template <class T>
  bool AskFlagged(remote::Call call, int32_t index, T* out, bool* answered);
  bool Geometry(int32_t index);
  void Estimate(int32_t index, bool layers);

  const ReaderKind kind_;
  const std::string program_;
  const remote::WaitLimits limits_;
  remote::WorkerProcess worker_;
  remote::PixelArea area_;  // the running worker's; none: pixels come inline
  uint64_t share_ = 0;      // what the worker may keep between calls
  std::string path_;
  int32_t page_count_ = 0;
  std::string open_warning_;
  std::string error_;
  // The worker's estimates for the page last asked about (-1: none).
  int32_t estimate_index_ = -1;
  bool estimate_layers_ = false;
  int64_t decoding_bytes_ = 0, result_bytes_ = 0;
  int32_t geometry_index_ = -1;  // the page whose geometry_ this is
  int32_t width_ = 0, height_ = 0;
  double dpi_x_ = 0, dpi_y_ = 0;
};

// A reader of `kind` on `path` in a worker started from `program`; none
// when the worker cannot be started or cannot open the document (the
// caller then reads in this process).
Ref<DocumentReader> OpenInWorker(ReaderKind kind, const std::string& path,
                                 const std::string& program);

}  // namespace zendry
