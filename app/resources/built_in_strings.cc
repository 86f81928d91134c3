/*
 * Keeps the default texts in one constant table that both functions walk from the top, one to find
 * a text by its identifier, the other to list the identifiers. The texts are string literals, so a
 * returned pointer stays valid for the whole run and is never freed. A new row serves both
 * functions at once.
 */
#include "app/resources/built_in_strings.h"

#include <iterator>

#include "app/resources/resource_ids.h"

namespace zendry {
namespace {

struct Entry {
  uint32_t id;
  const char* text;
};

// Ascending by id.
constexpr Entry kTable[] = {
    {kWindowTitleString, "Zendry Converter Lite (ver. %s)"},
    {kOpenFilterString,
     "DjVu Files (*.djvu; *.djv)|*.djvu;*.djv|TIFF Files (*.tif; *.tiff)|*.tif;*.tiff|"
     "Comic Book Archive Files (*.cbr; *.cbz)|*.cbr;*.cbz|DCX Files(*.dcx; *.pcx)|*.dcx;*.pcx|"
     "All supported formats|*.djvu;*.djv;*.tif;*.tiff;*.cbr;*.cbz;*.pcx;*.dcx|"
     "All Files (*.*)|*.*||"},
    {kSaveFilterString, "PDF Files (*.pdf)|*.pdf|All Files (*.*)|*.*||"},
    {kStopString, "Stop"},
    {kConvertString, "Convert"},
    {kProductNameString, "Zendry Converter Lite"},
    {kCantOpenFileString, "Can't open file: "},
    {kOpenErrorCaptionString, "Error open file"},
    {kConversionCompletedString, "Conversion is completed.\nOpen destination file?"},
};

}  // namespace

const char* BuiltInString(uint32_t id) {
  for (const Entry& entry : kTable) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

// Copies the table's order without sorting, so the ascending result depends on where each row is
// placed.
std::vector<uint32_t> BuiltInStringIds() {
  std::vector<uint32_t> ids;
  for (const Entry& entry : kTable) ids.push_back(entry.id);
  return ids;
}

}  // namespace zendry
