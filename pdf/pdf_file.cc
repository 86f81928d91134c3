/*
 * Writes a PDF as one forward stream of text and raw bytes, noting where each object starts so the
 * table at the end can point back to it. The helpers for entries, arrays and streams build their
 * text first and funnel it through WriteBytes, where the failure flag is tested, so callers can
 * issue a long run of writes and look at the result once, at Close. BeginObject must come before
 * an object's dictionary and EndObject after it, because offsets_ is both the offset table and the
 * object counter. Indices are zero-based in memory and one higher in the file.
 */
#include "pdf/pdf_file.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

namespace zendry {
namespace {

// The hash map of the first design walked image dictionaries in this order;
// keeping it makes our image objects byte-identical to its output.
constexpr std::string_view kImageKeyOrder[] = {
    "Width", "BitsPerComponent", "DecodeParms", "Filter", "Height", "Type", "ColorSpace", "Subtype",
};

// Position of the key in kImageKeyOrder, or the array's size, 8, for a key not listed there;
// Ordered uses that value to pick out the remaining keys.
int KeyRank(std::string_view key) {
  for (size_t i = 0; i < std::size(kImageKeyOrder); ++i) {
    if (kImageKeyOrder[i] == key) return static_cast<int>(i);
  }
  return static_cast<int>(std::size(kImageKeyOrder));
}

// Joins the parts with a single allocation, so a whole entry line reaches WriteBytes in one call;
// omitted parts are empty and add nothing.
std::string Concat(std::string_view a, std::string_view b, std::string_view c,
                   std::string_view d = {}, std::string_view e = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  s.append(a).append(b).append(c).append(d).append(e);
  return s;
}

}  // namespace

// A linear search keeps keys unique. Replacing a value leaves the entry in its old place, so the
// order of first setting survives.
void EntryMap::Set(std::string key, std::string value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Two passes: listed keys by rank, then the unlisted ones in stored order. Keys set as Filter,
// Length1, Width come out as Width, Filter, Length1.
std::vector<std::pair<std::string, std::string>> EntryMap::Ordered() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(entries_.size());
  for (size_t rank = 0; rank < std::size(kImageKeyOrder); ++rank) {
    for (const auto& entry : entries_) {
      if (entry.first == kImageKeyOrder[rank]) out.push_back(entry);
    }
  }
  for (const auto& entry : entries_) {
    if (KeyRank(entry.first) == static_cast<int>(std::size(kImageKeyOrder))) {
      out.push_back(entry);
    }
  }
  return out;
}

PdfFile::PdfFile() = default;

PdfFile::~PdfFile() {
  if (!IsOpen()) return;
  try {
    Close(kNoObject, kNoObject);
  } catch (...) {
    // Out of memory for the table: the file is closed unfinished as it goes.
  }
}

int64_t PdfFile::ObjectOffset(int32_t index) const {
  if (index < 0 || index >= ObjectCount()) return -1;
  return offsets_[static_cast<size_t>(index)];
}

bool PdfFile::Open(const std::string& path) {
  if (IsOpen()) {
    error_ = {WriteOperation::kContent, 0, "a PDF file is already open"};
    return false;
  }
  // Cleared first, so that a failure which leaves errno alone is not reported with a stale code
  // from an earlier call; the other system calls here do the same.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error_ = WriteError::System(WriteOperation::kCreate, errno);
    return false;
  }
  file_.reset(f);
  // Object numbering restarts with each file, and a failure of the previous file must not block
  // writes to this one.
  offsets_.clear();
  write_failed_ = false;
  write_error_ = {};
  error_ = {};
  return true;
}

// Only the first failure is stored, since later ones tend to be its consequences; error_ is set
// back to that first one on every call.
void PdfFile::Fail(WriteError error) {
  if (!write_failed_) {
    write_failed_ = true;
    write_error_ = std::move(error);
  }
  error_ = write_error_;
}

bool PdfFile::WriteBytes(const void* bytes, size_t n) {
  if (!file_) {
    Fail({WriteOperation::kContent, 0, "no PDF file is open"});
    return false;
  }
  if (write_failed_) return false;
  if (n == 0) return true;
  errno = 0;
  if (std::fwrite(bytes, 1, n, file_.get()) != n) {
    Fail(WriteError::System(WriteOperation::kWrite, errno));
    return false;
  }
  return true;
}

void PdfFile::WriteHeader(int32_t major, int32_t minor) {
  char header[64];
  const int len =
      std::snprintf(header, sizeof header, "%%PDF-%" PRId32 ".%" PRId32 "\r\n", major, minor);
  WriteBytes(header, static_cast<size_t>(len));
  // Bytes above 127 in the second line mark the file as binary for transfer tools.
  static constexpr uint8_t kBinaryComment[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0D, 0x0A};
  WriteBytes(kBinaryComment, sizeof kBinaryComment);
}

// Moves the position without setting the failure flag. The next BeginObject reads the moved
// position through ftello.
bool PdfFile::SkipBytesForTesting(int64_t n) {
  if (!file_ || write_failed_) return false;
  return fseeko(file_.get(), static_cast<off_t>(n), SEEK_CUR) == 0;
}

// The offset is taken before the "N 0 obj" line is written, because the cross-reference entry must
// point at that line. After a failure position 0 is recorded instead, so indices keep advancing
// and callers holding them need no special case.
int32_t PdfFile::BeginObject() {
  const int32_t index = ObjectCount();
  int64_t position = 0;
  if (file_ && !write_failed_) {
    errno = 0;
    position = ftello(file_.get());
    if (position < 0) {
      // A guessed offset would leave a table that points nowhere.
      Fail(WriteError::System(WriteOperation::kPosition, errno));
      position = 0;
    } else if (position > kMaxOffset) {
      Fail({WriteOperation::kSize, 0,
            "the PDF file would grow past 9999999999 bytes, more than its "
            "cross-reference table can address"});
    }
  }
  try {
    offsets_.push_back(position);
  } catch (const std::bad_alloc&) {
    Fail({WriteOperation::kMemory, 0, "out of memory for the PDF offset table"});
  }
  char line[32];
  // Index 0 becomes "1 0 obj": object number 0 is reserved for the head of the free list.
  const int len = std::snprintf(line, sizeof line, "%" PRId32 " 0 obj\r\n", index + 1);
  WriteBytes(line, static_cast<size_t>(len));
  return index;
}

void PdfFile::EndObject() {
  WriteText("endobj\r\n");
}
void PdfFile::BeginDictionary() {
  WriteText("<<\r\n");
}
void PdfFile::EndDictionary() {
  WriteText(">>\r\n");
}

void PdfFile::WriteKey(std::string_view key) {
  WriteText(Concat("/", key, " "));
}

void PdfFile::WriteEntry(std::string_view key, std::string_view value) {
  WriteText(Concat("/", key, " ", value, "\r\n"));
}

void PdfFile::WriteIntegerEntry(std::string_view key, int64_t value) {
  WriteEntry(key, std::to_string(value));
}

// Index 4 gives "5 0 R". The sum is made in 64 bits so the largest index cannot overflow.
// kNoObject is not tested here; WriteTrailer tests for it before calling.
void PdfFile::WriteReferenceEntry(std::string_view key, int32_t index) {
  WriteEntry(key, std::to_string(static_cast<int64_t>(index) + 1) + " 0 R");
}

std::string PdfFile::EncodeText(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 2 + 4);
  out += '(';
  out += '\xFE';
  out += '\xFF';
  // Escaping works on bytes, not on characters, since either half of a UTF-16 unit may equal a
  // delimiter: U+0A28 yields the bytes 0A and 28, written as \n and \(.
  auto put = [&out](uint8_t b) {
    switch (b) {
      case 0x28: out += "\\("; break;
      case 0x29: out += "\\)"; break;
      case 0x5C: out += "\\\\"; break;
      // Raw line ends would be folded by readers (CR LF to LF), corrupting the text.
      case 0x0D: out += "\\r"; break;
      case 0x0A: out += "\\n"; break;
      default: out += static_cast<char>(b);
    }
  };
  // High byte first, as the FE FF mark announces. Surrogate pairs pass through as two units.
  for (char16_t unit : text) {
    put(static_cast<uint8_t>(unit >> 8));
    put(static_cast<uint8_t>(unit & 0xFF));
  }
  out += ')';
  return out;
}

// 612.5 scales to 612500000, which splits into 612 and 500000; ".500000" is trimmed to ".5",
// giving "612.5". A value that rounds to zero millionths, such as -0.0000001, gives "0" with no
// sign.
std::string FormatPdfReal(double value) {
  if (!std::isfinite(value)) return "0";
  // Millionths as an integer: exact digits, no locale, no exponent.
  const double scaled = std::round(value * 1e6);
  // Keeps the cast below within the range of int64_t, where an out-of-range conversion would be
  // undefined.
  if (!(std::fabs(scaled) < 9.0e18)) return value < 0 ? "-9999999999" : "9999999999";
  const int64_t units = static_cast<int64_t>(scaled);
  // Negated in unsigned arithmetic, with the sign already kept apart in the text; this way -0.25
  // keeps its minus although its whole part is 0.
  const uint64_t magnitude = units < 0 ? uint64_t(0) - uint64_t(units) : uint64_t(units);
  std::string text = units < 0 ? "-" : "";
  text += std::to_string(magnitude / 1000000);
  uint64_t fraction = magnitude % 1000000;
  // A nonzero fraction has a nonzero digit, so the trimming loop stops before it reaches the
  // point.
  if (fraction != 0) {
    char digits[12];
    std::snprintf(digits, sizeof digits, ".%06u", static_cast<unsigned>(fraction));
    std::string tail = digits;
    while (tail.back() == '0') tail.pop_back();
    text += tail;
  }
  return text;
}

void PdfFile::WriteTextEntry(std::string_view key, const std::u16string& text) {
  WriteEntry(key, EncodeText(text));
}

void PdfFile::WriteNumberArrayEntry(std::string_view key, std::span<const int32_t> numbers) {
  std::string value = "[";
  for (int32_t n : numbers) value.append(std::to_string(n)).append(" ");
  value += ']';
  WriteEntry(key, value);
}

void PdfFile::WriteNumberArrayEntry(std::string_view key, std::span<const double> numbers) {
  std::string value = "[";
  for (double n : numbers) value.append(FormatPdfReal(n)).append(" ");
  value += ']';
  WriteEntry(key, value);
}

void PdfFile::WriteArrayEntry(std::string_view key, const std::vector<std::string>& items) {
  std::string value = "[";
  for (const auto& item : items) value.append(item).append(" ");
  value += ']';
  WriteEntry(key, value);
}

// The line end before "endstream" is not part of the data and is not counted in /Length. The flag
// is tested as well as the body's result, so a failed keyword also returns false.
bool PdfFile::WriteStreamBody(const uint8_t* bytes, size_t n) {
  WriteText("stream\r\n");
  const bool body = WriteBytes(bytes, n);
  WriteText("\r\nendstream\r\n");
  return body && !write_failed_;
}

int32_t PdfFile::WriteStreamObject(const uint8_t* bytes, size_t n) {
  return WriteDictionaryStreamObject(EntryMap(), bytes, n);
}

// /Length is added here from n, so the map should not hold one, or the key would appear twice.
int32_t PdfFile::WriteDictionaryStreamObject(const EntryMap& entries, const uint8_t* bytes,
                                             size_t n) {
  const int32_t index = BeginObject();
  BeginDictionary();
  for (const auto& [key, value] : entries.Ordered()) WriteEntry(key, value);
  WriteIntegerEntry("Length", static_cast<int64_t>(n));
  EndDictionary();
  WriteStreamBody(bytes, n);
  EndObject();
  return index;
}

int32_t PdfFile::WriteFlateStreamObject(const EntryMap& entries, const uint8_t* bytes, size_t n,
                                        FlateLevel level) {
  deflated_.clear();
  flate_.Encode(bytes, n, level, &deflated_);
  // Works on a copy, leaving the caller's map unchanged; a Filter already in it is replaced.
  // /Length then counts the deflated bytes.
  EntryMap with_filter = entries;
  with_filter.Set("Filter", "/FlateDecode");
  return WriteDictionaryStreamObject(with_filter, deflated_.data(), deflated_.size());
}

std::string PdfFile::FormatDate(const PdfDate& date) {
  char text[64];
  std::snprintf(text, sizeof text, "(D:%04d%02d%02d%02d%02d%02d)", static_cast<int>(date.year),
                date.month, date.day, date.hour, date.minute, date.second);
  return text;
}

// The offset is read before the table is written, since startxref must give the table's start.
int64_t PdfFile::WriteCrossReference() {
  const int32_t n = ObjectCount();
  if (n == 0) return -1;
  errno = 0;
  int64_t offset = ftello(file_.get());
  if (offset < 0) {
    Fail(WriteError::System(WriteOperation::kPosition, errno));
    offset = 0;
  }
  // The count includes the free entry for object 0: three objects give "0 4".
  std::string table =
      "xref\r\n0 " + std::to_string(static_cast<int64_t>(n) + 1) + "\r\n0000000000 65535 f\r\n";
  table.reserve(table.size() + static_cast<size_t>(n) * 20);
  char entry[32];
  for (int64_t object_offset : offsets_) {
    // Entries must be exactly 20 bytes, as readers seek to them by number: 10 digits, space, 5
    // digits, space, letter, CR LF. The limit checked in BeginObject keeps offsets to ten digits.
    std::snprintf(entry, sizeof entry, "%010" PRId64 " 00000 n\r\n", object_offset);
    table += entry;
  }
  WriteText(table);
  return offset;
}

void PdfFile::WriteTrailer(int64_t xref_offset, int32_t root, int32_t info) {
  WriteText("trailer\r\n");
  BeginDictionary();
  // One more than the highest object number, matching the table's count.
  WriteIntegerEntry("Size", static_cast<int64_t>(ObjectCount()) + 1);
  if (root != kNoObject) WriteReferenceEntry("Root", root);
  if (info != kNoObject) WriteReferenceEntry("Info", info);
  EndDictionary();
  WriteText("startxref\r\n" + std::to_string(xref_offset) + "\r\n%%EOF");
}

bool PdfFile::Close(int32_t root, int32_t info) {
  if (!file_) return false;
  WriteTrailer(WriteCrossReference(), root, info);
  errno = 0;
  // Buffered bytes may reach the disk only now, so a full disk can first show up here or in
  // fclose.
  if (std::fflush(file_.get()) != 0) Fail(WriteError::System(WriteOperation::kWrite, errno));
  errno = 0;
  // Released first, because fclose ends the stream even when it fails and the deleter must not
  // close it again.
  const int closed = std::fclose(file_.release());
  if (closed != 0) Fail(WriteError::System(WriteOperation::kClose, errno));
  // A refused Open may have overwritten error_ in the meantime; this restores the failure that
  // spoiled the file.
  if (write_failed_) error_ = write_error_;
  return !write_failed_;
}

}  // namespace zendry
