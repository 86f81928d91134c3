#include "pdf/image_encoders.h"

namespace zendry {

// Placeholder until the symbol coder is in.
Ref<Jbig2BatchCoder> MakeJbig2BatchCoder(double, double, std::string* error) {
  if (error) *error = "no JBIG2 symbol encoder in this build";
  return nullptr;
}

}  // namespace zendry
