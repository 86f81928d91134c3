/*
 * Takes the language ID out of a settings document. Both loaders parse into a local document and
 * leave the verdict to TakeDocument, which sets language_ on failure too, so a failed reload does
 * not keep the earlier language.
 */
#include "app/resources/settings_file.h"

#include <cstring>

#include "app/resources/xml_file.h"

namespace zendry {
namespace {

// Empty for any missing step, as the file may hold the elements but not all.
std::string ReadLanguage(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  // pugixml answers a lookup on a null node with another null node, so the chain needs no checks.
  return root.child("General").child("Language").attribute("ID").as_string();
}

bool TakeDocument(const pugi::xml_document& doc, bool loaded, std::string* language) {
  const bool ours = loaded && std::strcmp(doc.document_element().name(), "Setting") == 0;
  *language = ours ? ReadLanguage(doc) : "en";
  return ours;
}

}  // namespace

bool SettingsFile::Load(const std::string& path) {
  pugi::xml_document doc;
  const bool loaded = LoadXmlFile(path, &doc);
  return TakeDocument(doc, loaded, &language_);
}

bool SettingsFile::LoadText(std::string_view xml) {
  pugi::xml_document doc;
  const bool loaded = LoadXmlText(xml, &doc);
  return TakeDocument(doc, loaded, &language_);
}

}  // namespace zendry
