// A chunk is a four-letter id, a 32-bit big-endian size and its body,
// padded to an even offset from the start of its component. Sizes are the
// file's to claim: a body is cut at the end of the chunk around it, which
// is itself cut at the end of the file, and each step moves forward by at
// least a header, so a walk is linear in the number of chunks.
#include "sources/djvu/djvu_chunks.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace zendry {
namespace {

// Far beyond any page's text; a larger text chunk is refused unread.
constexpr int64_t kMaxTextChunk = int64_t{16} << 20;
constexpr int64_t kMaxIncludeName = 1024;
constexpr int kMaxIncludeDepth = 8;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class ChunkFile {
 public:
  bool Open(const std::string& path, std::string* why) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_ || fseeko(file_.get(), 0, SEEK_END) != 0 || (size_ = ftello(file_.get())) < 0) {
      *why = "cannot read " + path;
      file_.reset();
      return false;
    }
    return true;
  }
  int64_t Size() const { return size_; }

  // Exactly `n` bytes at `at`, or false.
  bool Read(int64_t at, void* to, size_t n) {
    if (at < 0 || at > size_ || static_cast<int64_t>(n) > size_ - at) return false;
    return fseeko(file_.get(), at, SEEK_SET) == 0 && std::fread(to, 1, n, file_.get()) == n;
  }

 private:
  std::unique_ptr<std::FILE, FileClose> file_;
  int64_t size_ = 0;
};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Form {
  char type[4];
  int64_t base;   // where padding is counted from
  int64_t first;  // the first chunk inside
  int64_t end;
};

// The FORM at `offset`, after an optional "AT&T" mark.
bool OpenForm(ChunkFile& file, int64_t offset, Form* form) {
  uint8_t head[16];
  int64_t at = offset;
  if (!file.Read(at, head, 4)) return false;
  if (std::memcmp(head, "AT&T", 4) == 0) at += 4;
  if (!file.Read(at, head, 12) || std::memcmp(head, "FORM", 4) != 0) return false;
  std::memcpy(form->type, head + 8, 4);
  form->base = offset;
  form->first = at + 12;
  form->end = std::min(at + 8 + int64_t{BigEndian32(head + 4)}, file.Size());
  return form->first <= form->end;
}

struct Chunk {
  char id[4];
  int64_t body;
  int64_t size;  // as present in the file
  int64_t next;
};

bool NextChunk(ChunkFile& file, const Form& form, int64_t at, Chunk* chunk) {
  uint8_t head[8];
  if (at + 8 > form.end || !file.Read(at, head, 8)) return false;
  std::memcpy(chunk->id, head, 4);
  chunk->body = at + 8;
  const int64_t end = std::min(chunk->body + int64_t{BigEndian32(head + 4)}, form.end);
  chunk->size = end - chunk->body;
  chunk->next = end + ((end - form.base) & 1);
  return true;
}

class TextFinder {
 public:
  TextFinder(const DjvuIncludeResolver& resolve, DjvuTextChunk* out, std::string* why)
      : resolve_(resolve), out_(out), why_(why) {}

  bool Find(const DjvuPlace& place, int depth) {
    ChunkFile file;
    if (!file.Open(place.path, why_)) return false;
    Form form;
    if (!OpenForm(file, place.offset, &form) ||
        (std::memcmp(form.type, "DJVU", 4) != 0 && std::memcmp(form.type, "DJVI", 4) != 0)) {
      *why_ = "no DjVu page or shared component in " + place.path;
      return false;
    }
    std::vector<std::string> includes;
    Chunk chunk;
    for (int64_t at = form.first; NextChunk(file, form, at, &chunk); at = chunk.next) {
      const bool plain = std::memcmp(chunk.id, "TXTa", 4) == 0;
      if (plain || std::memcmp(chunk.id, "TXTz", 4) == 0) return Take(file, chunk, !plain);
      if (std::memcmp(chunk.id, "INCL", 4) == 0 && chunk.size <= kMaxIncludeName) {
        std::string name(static_cast<size_t>(chunk.size), '\0');
        if (!file.Read(chunk.body, name.data(), name.size())) continue;
        // Writers may end the name with a line end or a NUL.
        while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.pop_back();
        if (!name.empty()) includes.push_back(std::move(name));
      }
    }
    if (depth >= kMaxIncludeDepth) return false;
    for (const std::string& name : includes) {
      if (!seen_.insert(name).second) continue;
      DjvuPlace shared;
      if (!resolve_(name, &shared)) continue;
      std::string ignored;
      std::string* why = why_;
      why_ = &ignored;  // an included file that cannot be read has no text to give
      const bool found = Find(shared, depth + 1);
      why_ = why;
      if (found) return true;
    }
    return false;
  }

 private:
  bool Take(ChunkFile& file, const Chunk& chunk, bool compressed) {
    if (chunk.size > kMaxTextChunk) {
      *why_ = "a text chunk of " + std::to_string(chunk.size) + " bytes is beyond any page's";
      return false;
    }
    out_->compressed = compressed;
    out_->data.resize(static_cast<size_t>(chunk.size));
    if (!file.Read(chunk.body, out_->data.data(), out_->data.size())) {
      *why_ = "cannot read the text chunk";
      out_->data.clear();
      return false;
    }
    return true;
  }

  const DjvuIncludeResolver& resolve_;
  DjvuTextChunk* out_;
  std::string* why_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

bool FindTextChunk(const DjvuPlace& page, const DjvuIncludeResolver& resolve, DjvuTextChunk* out,
                   std::string* why) {
  why->clear();
  *out = {};
  return TextFinder(resolve, out, why).Find(page, 0);
}

bool ReadBundleOffsets(const std::string& path, std::vector<int64_t>* offsets, std::string* why) {
  offsets->clear();
  ChunkFile file;
  if (!file.Open(path, why)) return false;
  Form form;
  Chunk dirm;
  uint8_t head[3];
  if (!OpenForm(file, 0, &form) || std::memcmp(form.type, "DJVM", 4) != 0 ||
      !NextChunk(file, form, form.first, &dirm) || std::memcmp(dirm.id, "DIRM", 4) != 0 ||
      dirm.size < 3 || !file.Read(dirm.body, head, 3) || !(head[0] & 0x80)) {
    *why = path + " is no bundled DjVu document";
    return false;
  }
  const size_t count = size_t{head[1]} << 8 | head[2];
  std::vector<uint8_t> table(4 * count);
  if (dirm.size < 3 + static_cast<int64_t>(table.size()) ||
      !file.Read(dirm.body + 3, table.data(), table.size())) {
    *why = "the directory of " + path + " is cut short";
    return false;
  }
  offsets->resize(count);
  for (size_t i = 0; i < count; ++i) (*offsets)[i] = BigEndian32(&table[4 * i]);
  return true;
}

}  // namespace zendry
