/*
 * Words a failed write: System turns an errno into a WriteError, and Text makes the sentence.
 */
#include "pdf/pdf_write_error.h"

#include <cstring>

namespace zendry {

WriteError WriteError::System(WriteOperation operation, int error_number) {
  // strerror(0) would describe a success, so zero becomes "unknown error".
  return {operation, error_number, error_number ? std::strerror(error_number) : "unknown error"};
}

std::string WriteError::Text() const {
  switch (operation) {
    case WriteOperation::kCreate: return "cannot create the PDF file: " + detail;
    case WriteOperation::kWrite: return "cannot write the PDF file: " + detail;
    case WriteOperation::kPosition: return "cannot get the position in the PDF file: " + detail;
    case WriteOperation::kClose: return "cannot close the PDF file: " + detail;
    // A kContent detail from PdfWriter::Fail is a whole sentence already.
    default: return detail;
  }
}

}  // namespace zendry
