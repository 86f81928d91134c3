// Attributes, as the resource file spells them: the dialog's Style, ExtStyle,
// X, Y, Width, Height and Caption (taken as it stands); Font's Name, Size and
// Weight; each Control's ID, Style, ExtStyle, SystemClass, ClassName, X, Y,
// Width, Height, CaptionID and Caption (escapes replaced).
#include "app/resources/xml_dialog.h"

#include "app/resources/window_styles.h"
#include "app/resources/xml_values.h"
#include "common/utf8.h"

namespace zendry {
namespace {

using namespace xml_values;

int64_t Number(const pugi::xml_node& node, const char* name) {
  return ParseDecimal(node.attribute(name).as_string());
}

std::u16string Text(const pugi::xml_node& node, const char* name) {
  return Utf8ToUtf16(node.attribute(name).as_string());
}

// A system class or caption resource is named by its number's low 16 bits.
NameOrOrdinal OrdinalOr(int64_t number, std::u16string text) {
  if (number != 0) return NameOrOrdinal::Ordinal(static_cast<uint16_t>(To32Bits(number)));
  return NameOrOrdinal::Name(std::move(text));
}

DialogFont FontFromXml(const pugi::xml_node& node) {
  DialogFont font;
  if (!node) return font;
  font.typeface = Text(node, "Name");
  font.point_size = ToUint16(Number(node, "Size"));
  const pugi::xml_attribute weight = node.attribute("Weight");
  font.weight = weight ? ToUint16(ParseDecimal(weight.as_string())) : 400;
  return font;
}

DialogItem ItemFromXml(const pugi::xml_node& node) {
  DialogItem item;
  item.ext_style = To32Bits(Number(node, "ExtStyle"));
  item.style = To32Bits(Number(node, "Style"));
  item.x = ToInt16(Number(node, "X"));
  item.y = ToInt16(Number(node, "Y"));
  item.width = ToInt16(Number(node, "Width"));
  item.height = ToInt16(Number(node, "Height"));
  item.id = static_cast<uint16_t>(To32Bits(Number(node, "ID")));
  item.window_class = OrdinalOr(Number(node, "SystemClass"), Text(node, "ClassName"));
  item.title = OrdinalOr(Number(node, "CaptionID"),
                         Utf8ToUtf16(ReplaceEscapes(node.attribute("Caption").as_string())));
  return item;
}

}  // namespace

DialogTemplate DialogFromXml(const pugi::xml_node& dialog) {
  DialogTemplate result;
  result.ext_style = To32Bits(Number(dialog, "ExtStyle"));
  result.style = To32Bits(Number(dialog, "Style"));
  result.x = ToInt16(Number(dialog, "X"));
  result.y = ToInt16(Number(dialog, "Y"));
  result.width = ToInt16(Number(dialog, "Width"));
  result.height = ToInt16(Number(dialog, "Height"));
  result.title = Text(dialog, "Caption");
  if (result.style & kDsSetFont) result.font = FontFromXml(dialog.child("Font"));
  for (const pugi::xml_node& control : dialog.children("Control")) {
    if (result.items.size() == kMaxDialogItems) break;
    result.items.push_back(ItemFromXml(control));
  }
  return result;
}

}  // namespace zendry
