// This build has no image encoders yet: every route fails with a reason that
// names it, so a placement fails cleanly instead of drawing an empty image.
#include "pdf/image_encoders.h"

namespace zendry {
namespace {

template <class T>
Ref<T> Missing(std::string* error, const char* text) {
  if (error) *error = text;
  return nullptr;
}

}  // namespace

Ref<ByteBlock> EncodeJpeg(const PageImage&, float, std::string* error) {
  return Missing<ByteBlock>(error, "no JPEG encoder in this build");
}

Ref<ByteBlock> EncodeJpx(const PageImage&, float, std::string* error) {
  return Missing<ByteBlock>(error, "no JPEG 2000 encoder in this build");
}

Ref<ByteBlock> EncodeCcittG4(const PageImage&, std::string* error) {
  return Missing<ByteBlock>(error, "no CCITT G4 encoder in this build");
}

Ref<ByteBlock> EncodeJbig2Generic(const PageImage&, std::string* error) {
  return Missing<ByteBlock>(error, "no JBIG2 generic-region encoder in this build");
}

Ref<Jbig2BatchCoder> MakeJbig2BatchCoder(double, double, std::string* error) {
  return Missing<Jbig2BatchCoder>(error, "no JBIG2 symbol encoder in this build");
}

}  // namespace zendry
