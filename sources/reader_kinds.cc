/*
 * Turns a path into a reader in two steps that callers can take separately. The path's extension
 * is cut out, trimmed and lower-cased, then looked up in a fixed table to give a kind; a switch
 * then makes the reader for that kind. Only the path's text is used and no file is opened. A known
 * kind does not promise a reader: several kinds in the table end in an empty Ref.
 */
#include "sources/reader_kinds.h"

#include <utility>

#include "sources/reader_factories.h"
#include "sources/tiff/tiff_reader.h"

namespace zendry {

namespace {

// Compared exactly with ReaderExtension's result, so names here must be lower case and begin with
// the dot. A two-part name can match only if it ends in ".zip".
constexpr std::pair<std::string_view, ReaderKind> kExtensions[] = {
    {".tif", kTiffReader},
    {".tiff", kTiffReader},
    {".djvu", kDjvuReader},
    {".djv", kDjvuReader},
    {".pdf", kPdfReader},
    {".wwf", kPdfReader},
    {".txt", kTextReader},
    {".tcr", kTextReader},
    {".bmp", kImageReader},
    {".jpeg", kImageReader},
    {".jpg", kImageReader},
    {".jpe", kImageReader},
    {".jfif", kImageReader},
    {".png", kImageReader},
    {".ico", kImageReader},
    {".emf", kImageReader},
    {".wmf", kImageReader},
    {".gif", kImageReader},
    {".psd", kImageReader},
    {".xps", kXpsReader},
    {".cbz", kComicArchiveReader},
    {".cbr", kComicArchiveReader},
    {".pdb", kPdbReader},
    {".jbig2", kJbig2Reader},
    {".jb2", kJbig2Reader},
    {".fb2", kFb2Reader},
    {".fb2.zip", kFb2Reader},
    {".pcx", kPcxReader},
    {".dcx", kPcxReader},
    {".mobi", kMobiReader},
    {".azw", kMobiReader},
    {".epub", kEpubReader},
    {".doc", kDocReader},
    // Formats the image reader decodes beyond the first table's.
    {".webp", kImageReader},
    {".avif", kImageReader},
    {".jxl", kImageReader},
};

// ASCII only, whatever the process locale.
bool IsSpace(char c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string ReaderExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Only the raw ".zip" reaches back a dot, so ".fb2.zip" is one extension
  // while ".ZIP" or ".zip " stay extensions of their own.
  if (path.substr(dot) == ".zip" && dot > 0) {
    // In "book.fb2.zip" the search starts at 7 and finds the dot at 4, giving ".fb2.zip". The test
    // for dot > 0 matters because 0 - 1 would wrap round and search the whole path again. With no
    // earlier dot, ".zip" stays as it is.
    const size_t before = path.rfind('.', dot - 1);
    if (before != std::string_view::npos) dot = before;
  }
  std::string_view ext = path.substr(dot);
  while (!ext.empty() && IsSpace(ext.front())) ext.remove_prefix(1);
  while (!ext.empty() && IsSpace(ext.back())) ext.remove_suffix(1);
  std::string lower(ext);
  for (char& c : lower) {
    // Bytes outside A to Z, such as those of UTF-8 text, pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

ReaderKind ReaderKindForPath(std::string_view path) {
  const std::string ext = ReaderExtension(path);
  for (const auto& [name, kind] : kExtensions) {
    if (ext == name) return kind;
  }
  return kNoReader;
}

Ref<DocumentReader> CreateReader(ReaderKind kind) {
  switch (kind) {
    case kTiffReader: return MakeRef<TiffReader>();
    case kDjvuReader: return CreateDjvuReader();
    case kImageReader: return CreateImageReader();
    case kComicArchiveReader: return CreateArchiveReader();
    case kPcxReader: return CreatePcxReader();
    case kJbig2Reader: return CreateJbig2Reader();
    // Kinds such as kPdfReader and kTextReader, which the table does give out, end here as
    // kNoReader does, so callers must test for an empty Ref.
    default: return {};
  }
}

}  // namespace zendry
