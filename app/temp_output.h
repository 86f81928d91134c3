// The file a conversion writes until the PDF is complete. It is made in the
// destination's folder with no name (O_TMPFILE), so a process killed at any
// point leaves nothing behind; only a complete file is linked into place,
// under a temporary name renamed over the destination when one exists, so
// a replaced destination is swapped in one step. Where the file system has
// no unnamed files, a hidden named file beside the destination is used.
#pragma once

#include <string>

namespace zendry {

class TempOutput {
 public:
  TempOutput() = default;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // Removes the file unless it was committed.
  ~TempOutput();

  // False, with "cannot create DEST: reason" in *error and nothing made,
  // when DEST is empty, a folder or not a regular file, cannot be replaced,
  // or its folder takes no new file. `unnamed` false asks for the named
  // file even where an unnamed one could be had.
  bool Create(const std::string& destination, std::string* error, bool unnamed = true);
  // The path a writer opens to fill the file.
  const std::string& Path() const { return path_; }
  // True when the file has no name until it is committed.
  bool Unnamed() const { return fd_ >= 0; }

  // Makes the written file durable and puts it in place of the destination.
  // False, with "cannot write DEST: reason" in *error, the destination
  // untouched and the file removed, when that fails.
  bool Commit(const std::string& destination, std::string* error);

 private:
  bool CreateUnnamed(const std::string& folder);
  bool CreateNamed(const std::string& folder, const std::string& name, std::string* reason);
  // Links the unnamed file at a fresh hidden name in `folder`; false with errno set.
  bool LinkAtFreshName(const std::string& folder, const std::string& name, std::string* linked);
  void Discard();

  int fd_ = -1;            // the unnamed file; -1 for a named one
  std::string path_;       // /proc/self/fd/N, or the named file
  std::string folder_;     // the destination's folder, with its '/'; empty for the working folder
  std::string base_name_;  // the destination's file name
};

}  // namespace zendry
