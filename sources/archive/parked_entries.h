// Archive entries read on the way to a later one, kept until their page is
// asked for. libarchive reads forward only, so an archive whose entries are
// not stored in page order would otherwise be reopened and scanned again for
// nearly every page. Small entries stay in memory up to a budget; the rest
// go to an unnamed temporary file, which vanishes with the process however
// it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/byte_block.h"

namespace zendry {

class ParkedEntries {
 public:
  // `memory` bytes are kept in memory, at most `disk` bytes on disk; the
  // temporary file goes in `folder` (TMPDIR, else /tmp, when empty).
  ParkedEntries(size_t memory, uint64_t disk, std::string folder = {});
  ParkedEntries(const ParkedEntries&) = delete;
  ParkedEntries& operator=(const ParkedEntries&) = delete;
  ~ParkedEntries();

  // Whether `size` more bytes (−1: not known) could be kept at all.
  bool HasRoom(int64_t size) const;
  // Keeps the bytes of `key`; false when they fit nowhere (or the disk
  // failed), and nothing is kept.
  bool Park(int32_t key, Ref<ByteBlock> bytes);
  bool Holds(int32_t key) const { return slots_.count(key) != 0; }
  // Takes the bytes of `key` out; none when it is not held, or when reading
  // them back failed (then with the reason in *error).
  Ref<ByteBlock> Take(int32_t key, std::string* error);
  // Forgets everything and empties the file.
  void Clear();

 private:
  struct Slot {
    Ref<ByteBlock> bytes;  // in memory; none when on disk
    uint64_t at = 0;
    size_t size = 0;
  };
  bool OpenFile();

  size_t memory_limit_;
  uint64_t disk_limit_;
  std::string folder_;
  size_t in_memory_ = 0;
  uint64_t on_disk_ = 0;  // the file's end; taken entries leave holes
  size_t held_on_disk_ = 0;
  int fd_ = -1;
  bool file_failed_ = false;
  std::unordered_map<int32_t, Slot> slots_;
};

}  // namespace zendry
