// A plain image file as a one-page document. Open reads the header alone and
// GetPage decodes, so the page's size is known, and a page too large for its
// caller can be refused, before any pixel memory is claimed. The file is
// mapped rather than read, so a large uncompressed bitmap is not held twice.
// A JPEG that can go into the PDF unchanged is instead copied and kept as it
// is: Open then checks the stream, and it is decoded only if asked.
#include "sources/image/image_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sources/image/image_decoders.h"
#include "sources/image/jpeg_source.h"

namespace zendry {

namespace {

// A read-only mapping of a whole file; empty files map to nothing.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) munmap(data_, size_);
  }

  bool Map(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open file: " + std::string(std::strerror(errno));
      return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
      *error = "not a regular file";
    } else if (st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        *error = "cannot read file: " + std::string(std::strerror(errno));
        ok = false;
      } else {
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    return ok;
  }

  const uint8_t* Data() const { return static_cast<const uint8_t*>(data_); }
  size_t Size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

struct ImageReader::State {
  std::string path;
  int32_t width = 0;  // as the header gives them
  int32_t height = 0;
  SourceJpeg jpeg;  // its data set when the file passes unchanged

  // Decodes the page, which must be what Open said it is (the file may have
  // changed since).
  bool Decode(DecodedImage* out, std::string* error) {
    MappedFile file;
    if (!jpeg.data && !file.Map(path, error)) return false;
    const uint8_t* data = jpeg.data ? jpeg.data->Data() : file.Data();
    const size_t size = jpeg.data ? jpeg.data->Size() : file.Size();
    if (!DecodeImage(data, size, out, error)) return false;
    if (out->image->Width() == width && out->image->Height() == height) return true;
    *error = "the image differs from its header";
    return false;
  }

  // Keeps a copy of a JPEG that InspectSourceJpeg accepts, and gives what
  // its header says; false (and nothing kept) otherwise.
  bool KeepSourceJpeg(const MappedFile& file, ImageInfo* header) {
    if (SniffImageFormat(file.Data(), file.Size()) != ImageFormat::kJpeg) return false;
    SourceJpeg inspected;
    std::string why;
    ImageInfo info;
    if (!InspectSourceJpeg(file.Data(), file.Size(), &inspected, &why) ||
        !ProbeJpeg(file.Data(), file.Size(), &info, &why) || info.width != inspected.width ||
        info.height != inspected.height) {
      return false;
    }
    Ref<FixedByteBlock> copy = FixedByteBlock::Create(file.Size());
    if (!copy) return false;
    std::memcpy(copy->MutableData(), file.Data(), file.Size());
    inspected.data = std::move(copy);
    jpeg = std::move(inspected);
    *header = info;
    return true;
  }
};

ImageReader::ImageReader() : PageTableReader("image") {}

ImageReader::~ImageReader() = default;

bool ImageReader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  state_.reset();
  std::string& error = *ErrorOut();
  std::unique_ptr<State> state = MakeState<State>();
  if (!state) return false;
  State& s = *state;
  const std::string ext = LowerExtension(path);
  if (ext == ".ico" || ext == ".emf" || ext == ".wmf" || ext == ".psd") {
    error = ext.substr(1) + " files are not supported";
    return false;
  }
  s.path = path;
  MappedFile file;
  if (!file.Map(path, &error)) return false;
  ImageInfo info;
  if (!s.KeepSourceJpeg(file, &info) && !ProbeImage(file.Data(), file.Size(), &info, &error)) {
    return false;
  }
  s.width = info.width;
  s.height = info.height;
  table->push_back({info.width, info.height, info.resolution_x, info.resolution_y});
  state_ = std::move(state);
  return true;
}

Ref<PageImage> ImageReader::DecodePage(int32_t) {
  DecodedImage decoded;
  if (!state_->Decode(&decoded, ErrorOut())) return {};
  return std::move(decoded.image);
}

bool ImageReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (!out || !CheckPage(index) || !state_->jpeg.data) return false;
  *out = state_->jpeg;
  return true;
}

}  // namespace zendry
