// One input, read two ways. As a resource or settings file: every template
// the file builds must parse back whole and write back to the same bytes.
// As template bytes: the parser must stay inside them, and what it accepts
// must write and parse back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/resources/dialog_template_parser.h"
#include "app/resources/dialog_template_writer.h"
#include "app/resources/resource_file.h"
#include "app/resources/resource_lookup.h"
#include "app/resources/settings_file.h"

namespace {

using namespace zendry;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadAsResourceFile(std::string_view text) {
  ResourceFile resources;
  if (!resources.LoadText(text)) return;
  for (const char* language : {"en", "de", "ru", "x"}) {
    if (!resources.SelectLanguage(language)) continue;
    for (uint32_t id : {0u, 202u, 203u, 33550u, 0xFFFFFFFFu}) LoadString(resources, id);
    for (uint32_t id : {1u, 203u}) {
      std::vector<uint8_t> bytes;
      if (!resources.BuildDialogTemplate(id, &bytes)) continue;
      DialogTemplate dialog;
      Check(ParseDialogTemplate(bytes.data(), bytes.size(), &dialog));
      std::vector<uint8_t> again;
      Check(WriteDialogTemplate(dialog, &again) && again == bytes);
      Check(LoadDialogTemplate(resources, id, &dialog));
    }
  }
}

void ReadAsTemplate(const uint8_t* data, size_t size) {
  // An exact-size copy, so that ASan sees any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  DialogTemplate dialog;
  if (!ParseDialogTemplate(bytes.data(), bytes.size(), &dialog)) return;
  std::vector<uint8_t> written;
  Check(WriteDialogTemplate(dialog, &written));
  DialogTemplate again;
  Check(ParseDialogTemplate(written.data(), written.size(), &again));
  // The writer mends names that start with 0xFFFF or hold a NUL, which a
  // parsed name cannot, so the values come back as they were.
  Check(again == dialog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAsResourceFile(text);
  SettingsFile settings;
  settings.LoadText(text);
  ReadAsTemplate(data, size);
  return 0;
}
