// Comic archives through libarchive. libarchive streams: entries come one
// after another and only the current one can be read. Open lists the
// entries once; pages are then fetched with a forward cursor that stays open
// between calls. Page entries the cursor passes on its way to another page
// are kept (parked_entries.h) until asked for, so the converter's
// page-by-page walk reads the archive once whatever order its entries are
// stored in; only a page asked for again after it was handed out reopens
// it. Failures are remembered: a page that failed is not read again, and a
// header the cursor could not get past ends every later read at once.
//
// A page's size comes from its header alone, and its entry's bytes are kept
// until the next page's are needed: they then either pass into the PDF
// unchanged (a JPEG) or are decoded once, by GetPage.
//
// Which entries are pages is told in archive_names.cc; the names that say
// nothing there are settled by their first bytes, read while listing.
//
// Formats are named one by one instead of libarchive's "all": that set holds
// mtree, whose entries name files on the local disk that libarchive would
// then read, and an archive must never pull in a file from outside itself.
// Filters are the built-in decompressors only, never external programs.
#include "sources/archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "sources/archive/archive_names.h"
#include "sources/archive/archive_outline.h"
#include "sources/archive/parked_entries.h"
#include "sources/image/image_decoders.h"
#include "sources/image/jpeg_source.h"

namespace zendry {

namespace {

// No comic page is this large compressed; a bigger entry is refused before
// anything of it is read into memory.
constexpr int64_t kMaxEntryBytes = int64_t{256} << 20;
// Bounds the listing of a crafted archive of countless tiny entries.
constexpr size_t kMaxEntries = 1 << 20;
// Enough for every signature, a ftyp box's brands included.
constexpr size_t kSniffBytes = 64;
// Entries passed on the way to another page stay in memory up to this, then
// go to a temporary file.
constexpr size_t kParkedInMemory = size_t{32} << 20;
constexpr double kDefaultDpi = 300.0;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

std::string LibraryReason(archive* a, const char* fallback) {
  const char* text = a ? archive_error_string(a) : nullptr;
  return text && *text ? text : fallback;
}

bool MentionsEncryption(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("encrypt") != std::string::npos || lower.find("password") != std::string::npos;
}

// A reason for a libarchive failure; encryption in any wording becomes one
// clear text.
std::string ArchiveReason(archive* a, const char* fallback) {
  std::string text = LibraryReason(a, fallback);
  return MentionsEncryption(text) ? "encrypted archive" : text;
}

ArchiveHandle OpenArchive(const std::string& path, std::string* error) {
  ArchiveHandle a(archive_read_new());
  if (!a) {
    *error = "out of memory";
    return {};
  }
  archive* h = a.get();
  archive_read_support_format_7zip(h);
  archive_read_support_format_ar(h);
  archive_read_support_format_cab(h);
  archive_read_support_format_cpio(h);
  archive_read_support_format_empty(h);
  archive_read_support_format_iso9660(h);
  archive_read_support_format_lha(h);
  archive_read_support_format_rar(h);
  archive_read_support_format_rar5(h);
  archive_read_support_format_tar(h);
  archive_read_support_format_xar(h);
  archive_read_support_format_zip(h);
  archive_read_support_filter_bzip2(h);
  archive_read_support_filter_compress(h);
  archive_read_support_filter_gzip(h);
  archive_read_support_filter_lz4(h);
  archive_read_support_filter_lzip(h);
  archive_read_support_filter_lzma(h);
  archive_read_support_filter_xz(h);
  archive_read_support_filter_zstd(h);
  if (archive_read_open_filename(h, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    *error = ArchiveReason(h, "cannot open the archive");
    return {};
  }
  return a;
}

// libarchive converts names to the calling thread's locale, and in the C
// locale (the command line sets none) it gives no name at all for one that
// is not ASCII, which would lose its page. Names are wanted as UTF-8
// whatever the locale, so every call into the library runs under C.UTF-8.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_{};
};

const char* EntryPath(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  if (!path) path = archive_entry_pathname_utf8(entry);
  return path;
}

// The bytes of one entry, grown by doubling in std::malloc'd memory so that
// they can become a ByteBlock without a copy; allocation failures are
// reported, never thrown.
class EntryBytes {
 public:
  EntryBytes() = default;
  EntryBytes(const EntryBytes&) = delete;
  EntryBytes& operator=(const EntryBytes&) = delete;
  ~EntryBytes() { std::free(data_); }

  size_t Size() const { return size_; }
  bool Reserve(size_t n) {
    if (n <= capacity_) return true;
    void* bigger = std::realloc(data_, n);
    if (!bigger) return false;
    data_ = static_cast<uint8_t*>(bigger);
    capacity_ = n;
    return true;
  }
  bool Append(const uint8_t* bytes, size_t n) {
    if (size_ + n > capacity_ && !Reserve(std::max(size_ + n, capacity_ * 2))) return false;
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  // The bytes as a block; none when the memory for the holder cannot be had.
  Ref<ByteBlock> Release() {
    if (!data_ && !Reserve(1)) return {};
    Ref<OwnedByteBlock> block = MakeRef<OwnedByteBlock>(data_, size_, true);
    if (!block) return {};
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Page {
  size_t entry = 0;  // position in the archive
  std::string name;
  int64_t size = -1;  // uncompressed, when the header tells
  bool encrypted = false;
  // Read out of the archive once: passing the entry again keeps nothing.
  bool fetched = false;
  // Known once probed (or failed); the size is then in the page's entry.
  bool probed = false;
  std::string failure;
  bool jpeg = false;  // the bytes are a JPEG stream
};

bool IsJpeg(const ByteBlock& bytes) {
  return SniffImageFormat(bytes.Data(), bytes.Size()) == ImageFormat::kJpeg;
}

// Reads the data of the cursor's current entry into `bytes`; false with the
// reason in *error. The cursor stays usable: whether the archive goes on is
// for the next header to tell.
bool ReadData(archive* a, int64_t size, EntryBytes* bytes, std::string* error) {
  if (size > 0 && !bytes->Reserve(static_cast<size_t>(size))) {
    *error = "out of memory for a page entry";
    return false;
  }
  uint8_t block[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      *error = ArchiveReason(a, "cannot read the entry");
      return false;
    }
    if (static_cast<int64_t>(bytes->Size()) + n > kMaxEntryBytes) {
      *error = "page entry too large (over " + std::to_string(kMaxEntryBytes) + " bytes)";
      return false;
    }
    if (!bytes->Append(block, static_cast<size_t>(n))) {
      *error = "out of memory for a page entry";
      return false;
    }
  }
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

struct ArchiveReader::State {
  State(uint64_t parked_on_disk, std::string* error_out)
      : error(*error_out), parked(kParkedInMemory, parked_on_disk) {}

  std::string path;
  std::vector<Page> pages;
  std::vector<int32_t> page_at;  // the page of each archive entry, −1 for none
  std::string& error;            // the reader's reason for LastError
  // The forward cursor: the entry its next header is, or no handle.
  ArchiveHandle cursor;
  size_t next_entry = 0;
  // The first entry whose header could not be read, and why: reading the
  // archive again would stop there again.
  size_t wall = SIZE_MAX;
  std::string wall_reason;
  // Pages passed on the way to others, and the one page whose bytes are
  // kept between calls (its size query read them; GetPage or GetSourceJpeg
  // then uses them).
  ParkedEntries parked;
  int32_t cached_index = -1;
  Ref<ByteBlock> cached_bytes;

  // Moves the cursor onto its next header; false (and the wall set) at the
  // end or when the archive cannot be read on.
  bool NextHeader(archive_entry** entry) {
    const int status = archive_read_next_header(cursor.get(), entry);
    if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
      ++next_entry;
      return true;
    }
    wall = next_entry;
    wall_reason = status == ARCHIVE_EOF ? "the archive ended before this entry"
                                        : ArchiveReason(cursor.get(), "cannot read the archive");
    cursor.reset();
    return false;
  }

  // Whether a page the cursor passes is worth keeping: one never read yet
  // and not known to fail, whose entry can be read.
  bool WorthParking(int32_t index) const {
    if (index < 0) return false;
    const Page& page = pages[static_cast<size_t>(index)];
    return !page.fetched && page.failure.empty() && !page.encrypted &&
           page.size <= kMaxEntryBytes && !parked.Holds(index) && parked.HasRoom(page.size);
  }

  // Keeps the entry under the cursor as page `index`; a page whose data
  // cannot be read fails here, as it would when asked for.
  void Park(int32_t index) {
    Page& page = pages[static_cast<size_t>(index)];
    EntryBytes bytes;
    std::string reason;
    if (!ReadData(cursor.get(), page.size, &bytes, &reason)) {
      Fail(&page, reason);
      return;
    }
    Ref<ByteBlock> block = bytes.Release();
    if (block) parked.Park(index, std::move(block));
  }

  // Reads the entry of page `index` into `out`; false with `error` set.
  bool ReadEntry(int32_t index, Ref<ByteBlock>* out) {
    const Page& page = pages[static_cast<size_t>(index)];
    if (page.encrypted) {
      error = "encrypted archive";
      return false;
    }
    if (page.size > kMaxEntryBytes) {
      error = "page entry too large (" + std::to_string(page.size) + " bytes)";
      return false;
    }
    if (page.entry >= wall) {
      error = wall_reason;
      return false;
    }
    if (!cursor || next_entry > page.entry) {
      cursor = OpenArchive(path, &error);
      next_entry = 0;
      if (!cursor) return false;
    }
    archive_entry* entry = nullptr;
    while (next_entry <= page.entry) {
      if (!NextHeader(&entry)) {
        error = wall_reason;
        return false;
      }
      const size_t at = next_entry - 1;
      if (at != page.entry && WorthParking(page_at[at])) Park(page_at[at]);
    }
    const char* name = EntryPath(entry);
    if (!name || page.name != name) {
      error = "the archive changed while it was read";
      cursor.reset();
      return false;
    }
    EntryBytes bytes;
    if (!ReadData(cursor.get(), page.size, &bytes, &error)) return false;
    *out = bytes.Release();
    if (!*out) error = "out of memory for a page entry";
    return static_cast<bool>(*out);
  }

  // Records why a page cannot be had, under its entry's name.
  void Fail(Page* page, const std::string& reason) {
    page->probed = true;
    page->failure = page->name + ": " + reason;
    error = page->failure;
  }

  // The bytes of page `index`: kept, parked or read; none on failure.
  Ref<ByteBlock> Bytes(int32_t index, Page* page) {
    if (cached_index == index && cached_bytes) return cached_bytes;
    cached_index = -1;
    cached_bytes.reset();
    std::string reason;
    Ref<ByteBlock> block = parked.Take(index, &reason);
    // A parked entry that cannot be read back is read from the archive.
    if (!block && !ReadEntry(index, &block)) {
      Fail(page, error);
      return {};
    }
    page->fetched = true;
    cached_index = index;
    cached_bytes = block;
    return block;
  }

  // Page `index` once its header was read, or with the reason in `error`
  // when it failed.
  Page* Usable(int32_t index) {
    Page* page = &pages[static_cast<size_t>(index)];
    if (!page->failure.empty()) {
      error = page->failure;
      return nullptr;
    }
    return page;
  }

  // Learns the size of page `index` from its header into `entry` unless it
  // has failed already; the bytes stay kept for the request that follows.
  void Probe(int32_t index, Entry* entry) {
    Page* page = &pages[static_cast<size_t>(index)];
    if (page->probed) {
      if (!page->failure.empty()) error = page->failure;
      return;
    }
    Ref<ByteBlock> bytes = Bytes(index, page);
    if (!bytes) return;
    ImageInfo info;
    std::string reason;
    if (!ProbeImage(bytes->Data(), bytes->Size(), &info, &reason)) {
      Fail(page, reason);
      return;
    }
    page->probed = true;
    page->jpeg = IsJpeg(*bytes);
    entry->width = info.width;
    entry->height = info.height;
    entry->resolution_x = info.resolution_x;
    entry->resolution_y = info.resolution_y;
  }

  // Decodes page `index`, whose header was found readable so far.
  Ref<PageImage> Decode(int32_t index, Page* page, const Entry& entry) {
    Ref<ByteBlock> bytes = Bytes(index, page);
    if (!bytes) return {};
    DecodedImage decoded;
    std::string reason;
    if (!DecodeImage(bytes->Data(), bytes->Size(), &decoded, &reason)) {
      Fail(page, reason);
      return {};
    }
    if (decoded.image->Width() != entry.width || decoded.image->Height() != entry.height) {
      Fail(page, "the image differs from its header");
      return {};
    }
    return decoded.image;
  }
};

namespace {

// The first bytes of the listing's current entry; fewer when it is shorter
// or cannot be read (the page it might be is then simply not one).
size_t Sniff(archive* a, uint8_t* head, size_t room) {
  size_t got = 0;
  while (got < room) {
    const la_ssize_t n = archive_read_data(a, head + got, room - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

ArchiveReader::ArchiveReader() : PageTableReader("archive") {}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  const Utf8Names utf8_names;
  state_.reset();
  // Entries passed on disk may take twice what the archive holds: more
  // only a decompression bomb would need, and its pages are then read again.
  std::unique_ptr<State> state =
      MakeState<State>(2 * FileSize(path) + (uint64_t{256} << 20), ErrorOut());
  if (!state) return false;
  State& s = *state;
  ArchiveHandle a = OpenArchive(path, &s.error);
  if (!a) return false;
  struct Listed {
    std::string name;
    int64_t size;
    bool encrypted;
  };
  std::vector<Listed> listed;
  std::vector<size_t> pages;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A damaged or unsupported archive (solid RAR 4, for one) fails as a
    // whole, with libarchive's reason, even when some entries were listed.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      s.error = ArchiveReason(a.get(), "cannot read the archive");
      return false;
    }
    if (listed.size() >= kMaxEntries) {
      s.error = "too many entries in the archive";
      return false;
    }
    const char* name = EntryPath(entry);
    Listed item{name ? name : "", archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1,
                archive_entry_is_encrypted(entry) != 0};
    // Only regular files can be pages; a nameless entry cannot be found again.
    if (archive_entry_filetype(entry) == AE_IFREG && name) {
      bool page = false;
      switch (ClassifyEntryName(item.name)) {
        case EntryName::kImage: page = true; break;
        case EntryName::kOther:
          if (!item.encrypted) {
            uint8_t head[kSniffBytes];
            page = HasImageSignature(head, Sniff(a.get(), head, sizeof head));
          }
          break;
        case EntryName::kSkipped: break;
      }
      if (page) pages.push_back(listed.size());
    }
    listed.push_back(std::move(item));
  }
  std::vector<std::string_view> names;
  names.reserve(listed.size());
  for (const Listed& item : listed) names.push_back(item.name);
  SortPages(names, &pages);
  bool all_encrypted = true;
  s.page_at.assign(listed.size(), -1);
  for (size_t k : pages) {
    s.page_at[k] = static_cast<int32_t>(s.pages.size());
    Page page;
    page.entry = k;
    page.name = listed[k].name;
    page.size = listed[k].size;
    page.encrypted = listed[k].encrypted;
    all_encrypted = all_encrypted && page.encrypted;
    s.pages.push_back(std::move(page));
  }
  if (s.pages.empty()) {
    s.error = "no images in the archive";
    return false;
  }
  if (all_encrypted) {
    s.error = "encrypted archive";
    return false;
  }
  s.path = path;
  // Sizes come from each page's header, read when first asked for.
  Entry unknown;
  unknown.resolution_x = unknown.resolution_y = kDefaultDpi;
  unknown.known = false;
  table->assign(s.pages.size(), unknown);
  // The listing handle stands at the end; pages start a cursor of their own.
  state_ = std::move(state);
  return true;
}

void ArchiveReader::LearnPage(int32_t index, Entry* entry) {
  const Utf8Names utf8_names;
  state_->Probe(index, entry);
}

Ref<PageImage> ArchiveReader::DecodePage(int32_t index) {
  const Utf8Names utf8_names;
  // The header first, so that a page known to fail is not read again.
  const Entry& entry = *EntryOf(index);
  Page* page = state_->Usable(index);
  return page ? state_->Decode(index, page, entry) : Ref<PageImage>();
}

bool ArchiveReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  const Utf8Names utf8_names;
  if (!out || !CheckPage(index)) return false;
  State& s = *state_;
  const Entry& entry = *EntryOf(index);
  Page* page = s.Usable(index);
  if (!page) return false;
  if (!page->jpeg) {
    s.error = page->name + ": not a JPEG";
    return false;
  }
  // Kept, so that GetPage decodes these bytes when the stream cannot pass.
  Ref<ByteBlock> bytes = s.Bytes(index, page);
  if (!bytes) return false;
  SourceJpeg jpeg;
  std::string why;
  if (!IsJpeg(*bytes) || !InspectSourceJpeg(bytes->Data(), bytes->Size(), &jpeg, &why)) {
    s.error = page->name + ": " + (why.empty() ? "not a JPEG" : why);
    return false;
  }
  // The header gave the page's size, so the stream cannot disagree with it.
  if (jpeg.width != entry.width || jpeg.height != entry.height) {
    s.error = page->name + ": the JPEG frame differs from its header";
    return false;
  }
  jpeg.data = std::move(bytes);
  *out = std::move(jpeg);
  return true;
}

Ref<ReaderOutline> ArchiveReader::Outline() {
  if (!IsOpen()) return {};
  std::vector<std::string_view> names;
  names.reserve(state_->pages.size());
  for (const Page& page : state_->pages) names.push_back(page.name);
  return MakeFolderOutline(names);
}

std::string ArchiveReader::PageName(int32_t index) const {
  if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= state_->pages.size()) return {};
  return state_->pages[static_cast<size_t>(index)].name;
}

}  // namespace zendry
