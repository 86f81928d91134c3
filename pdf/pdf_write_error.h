// Why the PDF writer failed, kept as data: the operation that failed and the
// system's error number, so that a front end words the failure for itself
// (naming its destination, not the temporary file) without parsing text.
#pragma once

#include <cstdint>
#include <string>

namespace zendry {

enum class WriteOperation : int32_t {
  kNone,      // nothing failed
  kCreate,    // creating the file
  kWrite,     // writing or flushing bytes
  kPosition,  // asking for the position in the file
  kClose,     // closing the file
  kSize,      // the file would pass what its cross-reference table addresses
  kMemory,    // memory for the writer's own tables
  kContent,   // a call refused, or what it was given could not be encoded
  kInternal,  // the writer broke one of its own rules
};

struct WriteError {
  WriteOperation operation = WriteOperation::kNone;
  int error_number = 0;  // errno of the failing system call; 0 when none
  // What failed, naming no path: for a system call, the system's reason.
  std::string detail;

  // A failure of a system call, with the system's reason for `error_number`.
  static WriteError System(WriteOperation operation, int error_number);
  // The writer's sentence: the operation's lead-in, then the detail.
  std::string Text() const;
};

}  // namespace zendry
