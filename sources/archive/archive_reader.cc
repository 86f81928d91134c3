// Comic archives through libarchive. libarchive streams: entries come one
// after another and only the current one can be read. Open lists the
// entries once; pages are then fetched with a forward cursor that stays open
// between calls, so the converter's page-by-page walk reads the archive once,
// and only a step back reopens it. The page a size query decoded is kept
// until its image is taken, so each page is decoded once. A JPEG entry is
// kept as its bytes instead: its size comes from the header alone, and the
// same bytes then either pass into the PDF unchanged or are decoded once.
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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "sources/archive/archive_names.h"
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
  // Known once probed (or failed).
  bool probed = false;
  std::string failure;
  int32_t width = 0;
  int32_t height = 0;
  double resolution_x = kDefaultDpi;
  double resolution_y = kDefaultDpi;
  bool jpeg = false;  // the bytes are a JPEG stream
};

bool IsJpeg(const ByteBlock& bytes) {
  return SniffImageFormat(bytes.Data(), bytes.Size()) == ImageFormat::kJpeg;
}

}  // namespace

struct ArchiveReader::State {
  std::string path;
  std::vector<Page> pages;
  std::string error;
  // The forward cursor: the entry its next header is, or no handle.
  ArchiveHandle cursor;
  size_t next_entry = 0;
  // The one page kept between calls: its entry's bytes (kept for JPEG
  // entries only) and its decoded image until GetPage takes it.
  int32_t cached_index = -1;
  Ref<ByteBlock> cached_bytes;
  Ref<PageImage> cached_image;

  Page* Find(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
    return &pages[static_cast<size_t>(index)];
  }

  void Forget() {
    cached_index = -1;
    cached_bytes.reset();
    cached_image.reset();
  }

  // Reads the entry of `page` into `bytes`; false with `error` set.
  bool ReadEntry(const Page& page, EntryBytes* bytes) {
    if (page.encrypted) {
      error = "encrypted archive";
      return false;
    }
    if (page.size > kMaxEntryBytes) {
      error = "page entry too large (" + std::to_string(page.size) + " bytes)";
      return false;
    }
    if (!cursor || next_entry > page.entry) {
      cursor = OpenArchive(path, &error);
      next_entry = 0;
      if (!cursor) return false;
    }
    archive_entry* entry = nullptr;
    for (;;) {
      const int status = archive_read_next_header(cursor.get(), &entry);
      if (status == ARCHIVE_EOF) {
        error = "archive ended before its entry " + page.name;
        cursor.reset();
        return false;
      }
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        error = ArchiveReason(cursor.get(), "cannot read the archive");
        cursor.reset();
        return false;
      }
      if (next_entry++ == page.entry) break;
    }
    const char* name = EntryPath(entry);
    if (!name || page.name != name) {
      error = "the archive changed while it was read";
      cursor.reset();
      return false;
    }
    if (page.size > 0 && !bytes->Reserve(static_cast<size_t>(page.size))) {
      error = "out of memory for a page entry";
      return false;
    }
    uint8_t block[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(cursor.get(), block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        error = ArchiveReason(cursor.get(), "cannot read the entry");
        cursor.reset();
        return false;
      }
      if (static_cast<int64_t>(bytes->Size()) + n > kMaxEntryBytes) {
        error = "page entry too large (over " + std::to_string(kMaxEntryBytes) + " bytes)";
        cursor.reset();
        return false;
      }
      if (!bytes->Append(block, static_cast<size_t>(n))) {
        error = "out of memory for a page entry";
        cursor.reset();
        return false;
      }
    }
    return true;
  }

  // Records why a page cannot be had, under its entry's name.
  void Fail(Page* page, const std::string& reason) {
    page->probed = true;
    page->failure = page->name + ": " + reason;
    error = page->failure;
  }

  void Know(Page* page, int32_t width, int32_t height, double x, double y) {
    page->probed = true;
    page->failure.clear();
    page->width = width;
    page->height = height;
    page->resolution_x = x;
    page->resolution_y = y;
  }

  // The bytes of page `index`, from the cache or the archive; none on failure.
  Ref<ByteBlock> Bytes(int32_t index, Page* page) {
    if (cached_index == index && cached_bytes) return cached_bytes;
    Forget();
    EntryBytes bytes;
    if (!ReadEntry(*page, &bytes)) {
      Fail(page, error);
      return {};
    }
    Ref<ByteBlock> block = bytes.Release();
    if (!block) Fail(page, "out of memory for a page entry");
    return block;
  }

  // Decodes page `index`; a JPEG's bytes stay cached for another request.
  Ref<PageImage> Decode(int32_t index, Page* page) {
    Ref<ByteBlock> bytes = Bytes(index, page);
    return bytes ? Decode(index, page, std::move(bytes)) : Ref<PageImage>();
  }

  Ref<PageImage> Decode(int32_t index, Page* page, Ref<ByteBlock> bytes) {
    DecodedImage decoded;
    std::string reason;
    if (!DecodeImage(bytes->Data(), bytes->Size(), &decoded, &reason)) {
      Fail(page, reason);
      return {};
    }
    Know(page, decoded.image->Width(), decoded.image->Height(), decoded.resolution_x,
         decoded.resolution_y);
    page->jpeg = IsJpeg(*bytes);
    cached_index = index;
    cached_bytes = page->jpeg ? std::move(bytes) : Ref<ByteBlock>();
    return decoded.image;
  }

  // Learns the size of page `index` unless it is known already: from the
  // header for a JPEG, else by decoding, the image then kept for GetPage.
  Page* Probe(int32_t index) {
    Page* page = Find(index);
    if (!page) {
      error = "page " + std::to_string(index) + " does not exist";
      return nullptr;
    }
    if (page->probed) {
      if (!page->failure.empty()) error = page->failure;
      return page;
    }
    Ref<ByteBlock> bytes = Bytes(index, page);
    if (!bytes) return page;
    if (IsJpeg(*bytes)) {
      ImageInfo info;
      std::string reason;
      if (!ProbeJpeg(bytes->Data(), bytes->Size(), &info, &reason)) {
        Fail(page, reason);
        return page;
      }
      Know(page, info.width, info.height, info.resolution_x, info.resolution_y);
      page->jpeg = true;
      cached_index = index;
      cached_bytes = std::move(bytes);
      return page;
    }
    cached_image = Decode(index, page, std::move(bytes));
    return page;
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

ArchiveReader::ArchiveReader() : state_(new (std::nothrow) State) {}

ArchiveReader::~ArchiveReader() = default;

int32_t ArchiveReader::Open(const std::string& path) {
  if (!state_) return -1;
  State& s = *state_;
  s = State();
  ArchiveHandle a = OpenArchive(path, &s.error);
  if (!a) return -1;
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
      return -1;
    }
    if (listed.size() >= kMaxEntries) {
      s.error = "too many entries in the archive";
      return -1;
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
  for (size_t k : pages) {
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
    return -1;
  }
  if (all_encrypted) {
    s.pages.clear();
    s.error = "encrypted archive";
    return -1;
  }
  s.path = path;
  // The listing handle stands at the end; pages start a cursor of their own.
  return 0;
}

int32_t ArchiveReader::PageCount() {
  return state_ ? static_cast<int32_t>(state_->pages.size()) : 0;
}

int32_t ArchiveReader::PageWidth(int32_t index) {
  if (!state_) return 0;
  const Page* page = state_->Probe(index);
  return page ? page->width : 0;
}

int32_t ArchiveReader::PageHeight(int32_t index) {
  if (!state_) return 0;
  const Page* page = state_->Probe(index);
  return page ? page->height : 0;
}

double ArchiveReader::ResolutionX(int32_t index) {
  if (!state_) return 0;
  const Page* page = state_->Probe(index);
  return page ? page->resolution_x : 0;
}

double ArchiveReader::ResolutionY(int32_t index) {
  if (!state_) return 0;
  const Page* page = state_->Probe(index);
  return page ? page->resolution_y : 0;
}

Ref<PageImage> ArchiveReader::GetPage(int32_t index, double scale) {
  if (!state_) return {};
  State& s = *state_;
  Page* page = s.Find(index);
  if (!page) {
    s.error = s.pages.empty() ? "no document is open"
                              : "page " + std::to_string(index) + " does not exist";
    return {};
  }
  if (scale != 1.0) {
    s.error = "archive pages are only delivered at scale 1";
    return {};
  }
  if (page->probed && !page->failure.empty()) {
    s.error = page->failure;
    return {};
  }
  // The caller may change the pixels, so the kept image is handed over, not
  // shared; asking again decodes again.
  if (s.cached_index == index && s.cached_image) return std::move(s.cached_image);
  return s.Decode(index, page);
}

bool ArchiveReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (!state_) return false;
  State& s = *state_;
  Page* page = s.Probe(index);
  if (!page || !page->failure.empty()) return false;
  if (!page->jpeg) {
    s.error = page->name + ": not a JPEG";
    return false;
  }
  Ref<ByteBlock> bytes = s.Bytes(index, page);
  if (!bytes) return false;
  // Kept, so that GetPage decodes these bytes when the stream cannot pass.
  s.cached_index = index;
  s.cached_bytes = bytes;
  SourceJpeg jpeg;
  std::string why;
  if (!IsJpeg(*bytes) || !InspectSourceJpeg(bytes->Data(), bytes->Size(), &jpeg, &why)) {
    s.error = page->name + ": " + (why.empty() ? "not a JPEG" : why);
    return false;
  }
  // The header gave the page's size, so the stream cannot disagree with it.
  if (jpeg.width != page->width || jpeg.height != page->height) {
    s.error = page->name + ": the JPEG frame differs from its header";
    return false;
  }
  jpeg.data = std::move(bytes);
  *out = std::move(jpeg);
  return true;
}

std::string ArchiveReader::PageName(int32_t index) const {
  if (!state_ || index < 0 || static_cast<size_t>(index) >= state_->pages.size()) return {};
  return state_->pages[static_cast<size_t>(index)].name;
}

std::string ArchiveReader::LastError() const {
  return state_ ? state_->error : "out of memory";
}

}  // namespace zendry
