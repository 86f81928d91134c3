// The lowest layer of the PDF writer: the output file, the offset table and
// the exact bytes of every syntactic element, written in one forward pass.
//
// Every write is checked. The first failure is kept (a sticky flag and its
// reason); later writes are skipped and Close reports false, so a full
// disk never passes for a finished file. Offsets are 64-bit; the
// cross-reference table holds ten digits, so an object that would begin past
// kMaxOffset fails the file instead of corrupting the table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/flate/flate_encoder.h"
#include "pdf/pdf_types.h"
#include "pdf/pdf_write_error.h"

namespace zendry {

// The dictionary of a stream object: each key once, setting a key again
// replaces its value. Walked in a fixed order: the image keys in the order
// Width, BitsPerComponent, DecodeParms, Filter, Height, Type, ColorSpace,
// Subtype, then any other key in the order it was first set.
class EntryMap {
 public:
  void Set(std::string key, std::string value);
  // The entries in walking order.
  std::vector<std::pair<std::string, std::string>> Ordered() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A number as PDF text: at most six decimals (a page's size is kept to the
// millionth of a point, see the conversion), no trailing zeros, whole
// numbers as integers.
std::string FormatPdfReal(double value);

class PdfFile {
 public:
  // The largest offset the ten-digit cross-reference entries can hold.
  static constexpr int64_t kMaxOffset = 9'999'999'999;

  PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;
  // Finishes (cross-reference table, trailer without references) and closes
  // a file still open.
  ~PdfFile();

  // Creates or replaces the file; false with the reason in Error() when it
  // cannot or a file is open already.
  bool Open(const std::string& path);
  // Cross-reference table, trailer (/Root and /Info when not kNoObject),
  // flush and close; false when any write since Open failed. Closed
  // afterwards either way.
  bool Close(int32_t root, int32_t info);
  bool IsOpen() const { return file_ != nullptr; }
  // True once any write, position query, flush or close has failed.
  bool WriteFailed() const { return write_failed_; }
  // Why the last failing operation failed; operation kNone when nothing failed.
  const WriteError& Error() const { return error_; }
  // Fails the file as a failed write does: later writes are skipped and
  // Close reports the first failure.
  void Fail(WriteError error);
  // Objects begun so far.
  int32_t ObjectCount() const { return static_cast<int32_t>(offsets_.size()); }
  // Byte offset of the object with this index; -1 when there is none.
  int64_t ObjectOffset(int32_t index) const;

  // "%PDF-major.minor" and the binary comment line.
  void WriteHeader(int32_t major, int32_t minor);
  // Records the position as a new object's offset, writes "N 0 obj"; the new index.
  int32_t BeginObject();
  void EndObject();
  void BeginDictionary();
  void EndDictionary();
  // "/key " with no line end: a nested dictionary follows on the same line.
  void WriteKey(std::string_view key);
  // "/key value": the value is finished text (name, keyword, reference, literal).
  void WriteEntry(std::string_view key, std::string_view value);
  void WriteIntegerEntry(std::string_view key, int64_t value);
  // "/key N 0 R" with N = index + 1.
  void WriteReferenceEntry(std::string_view key, int32_t index);
  // A UTF-16BE literal string with byte order mark.
  void WriteTextEntry(std::string_view key, const std::u16string& text);
  // "[a b c ]": a space after every number, the last included.
  void WriteNumberArrayEntry(std::string_view key, std::span<const int32_t> numbers);
  // The same for numbers with fractions, each as FormatPdfReal writes it.
  void WriteNumberArrayEntry(std::string_view key, std::span<const double> numbers);
  // "[a b c ]" of finished item texts.
  void WriteArrayEntry(std::string_view key, const std::vector<std::string>& items);
  // "stream", the bytes unchanged, "endstream"; false when not all were written.
  bool WriteStreamBody(const uint8_t* bytes, size_t n);
  // A stream object whose dictionary holds only /Length; its index.
  int32_t WriteStreamObject(const uint8_t* bytes, size_t n);
  // A stream object with the map's entries, then /Length; its index.
  int32_t WriteDictionaryStreamObject(const EntryMap& entries, const uint8_t* bytes, size_t n);
  // The same with the bytes deflated (/Filter /FlateDecode); entries that
  // describe the bytes themselves (/Length1 of a font) are the caller's.
  int32_t WriteFlateStreamObject(const EntryMap& entries, const uint8_t* bytes, size_t n,
                                 FlateLevel level);

  // "(D:YYYYMMDDHHMMSS)", no time zone.
  static std::string FormatDate(const PdfDate& date);
  // The literal string WriteTextEntry writes: "(", FE FF, the UTF-16BE bytes
  // with "(", ")" and "\" escaped and CR, LF written as \r, \n, then ")".
  static std::string EncodeText(const std::u16string& text);

  // Leaves a hole of n zero bytes without writing them, so tests reach large
  // offsets cheaply; false when the file cannot seek.
  bool SkipBytesForTesting(int64_t n);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Writes raw bytes unless an earlier write failed; false on failure.
  bool WriteBytes(const void* bytes, size_t n);
  bool WriteText(std::string_view text) { return WriteBytes(text.data(), text.size()); }
  // The table's offset, or -1 when no object was written.
  int64_t WriteCrossReference();
  void WriteTrailer(int64_t xref_offset, int32_t root, int32_t info);

  std::vector<int64_t> offsets_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  FlateEncoder flate_;
  std::vector<uint8_t> deflated_;  // kept between streams, so its room is reused
  bool write_failed_ = false;
  WriteError write_error_;  // the first failure since Open
  WriteError error_;        // the last one
};

}  // namespace zendry
