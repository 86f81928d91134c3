// The language and the dialog are found by XPath queries, as the file's
// layout is defined by them. The language's ID comes from the settings file,
// so it is bound as a query variable, never spliced into the query's text:
// a quote in it would otherwise change the query or make it fail to compile.
#include "app/resources/resource_file.h"

#include <exception>

#include "app/resources/dialog_template_writer.h"
#include "app/resources/xml_dialog.h"
#include "app/resources/xml_file.h"
#include "app/resources/xml_values.h"

namespace zendry {

struct ResourceFile::Document {
  pugi::xml_document xml;  // empty unless loaded
  bool loaded = false;
  pugi::xml_node language;  // the selected Language element, or none
};

namespace {

// The first node the query selects under from with $id bound to id; none
// when there is none or the query cannot run.
pugi::xml_node SelectById(const pugi::xml_node& from, const char* query, const std::string& id) {
  try {
    pugi::xpath_variable_set variables;
    variables.set("id", id.c_str());
    return from.select_node(pugi::xpath_query(query, &variables)).node();
  } catch (const std::exception&) {
    return {};
  }
}

void ReadStrings(const pugi::xml_node& strings, std::map<uint32_t, std::string>* map) {
  for (const pugi::xml_node& entry : strings.children()) {
    if (entry.type() != pugi::node_element) continue;
    const uint32_t id =
        xml_values::To32Bits(xml_values::ParseDecimal(entry.attribute("ID").as_string()));
    (*map)[id] = xml_values::ReplaceEscapes(entry.attribute("Data").as_string());
  }
}

}  // namespace

ResourceFile::ResourceFile() : document_(std::make_unique<Document>()) {}
ResourceFile::~ResourceFile() = default;

bool ResourceFile::Load(const std::string& path) {
  strings_.clear();
  document_->language = {};
  document_->loaded = LoadXmlFile(path, &document_->xml);
  return document_->loaded;
}

bool ResourceFile::LoadText(std::string_view xml) {
  strings_.clear();
  document_->language = {};
  document_->loaded = LoadXmlText(xml, &document_->xml);
  return document_->loaded;
}

bool ResourceFile::SelectLanguage(const std::string& id) {
  strings_.clear();
  document_->language = {};
  if (!document_->loaded || id.empty()) return false;
  document_->language = SelectById(document_->xml, "Languages/Language[@ID=$id]", id);
  if (!document_->language) return false;
  ReadStrings(document_->language.child("Strings"), &strings_);
  return true;
}

bool ResourceFile::LookupString(uint32_t id, std::string* text) const {
  const auto found = strings_.find(id);
  if (found == strings_.end()) return false;
  *text = found->second;
  return true;
}

bool ResourceFile::BuildDialogTemplate(uint32_t id, std::vector<uint8_t>* bytes) const {
  bytes->clear();
  if (!document_->language) return false;
  const pugi::xml_node dialog =
      SelectById(document_->language, "Dialogs/Dialog[@ID=$id]", std::to_string(id));
  return dialog && WriteDialogTemplate(DialogFromXml(dialog), bytes);
}

}  // namespace zendry
