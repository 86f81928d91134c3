// The extended template's layout: a header (version, signature, help id,
// extended style, style, item count, x, y, cx, cy, menu, class, title), the
// font block only under DS_SETFONT, then one item per control. Items start on
// 4-byte boundaries; the strings and 16-bit fields between keep 2-byte
// alignment by themselves. Padding comes before each item, none after the last.
#include "app/resources/dialog_template_writer.h"

#include <string_view>

#include "app/resources/window_styles.h"

namespace zendry {
namespace {

class TemplateBytes {
 public:
  explicit TemplateBytes(std::vector<uint8_t>* bytes) : bytes_(*bytes) { bytes_.clear(); }

  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) {
    U8(static_cast<uint8_t>(value));
    U8(static_cast<uint8_t>(value >> 8));
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
  }
  void I16(int16_t value) { U16(static_cast<uint16_t>(value)); }

  // Up to the first NUL, then the terminator.
  void Text(std::u16string_view text) {
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) U16(text[i]);
    U16(0);
  }

  // A name that starts with 0xFFFF would read back as an ordinal.
  void Field(const NameOrOrdinal& field) {
    if (field.is_ordinal) {
      U16(0xFFFF);
      U16(field.ordinal);
    } else if (!field.name.empty() && field.name[0] == 0xFFFF) {
      U16(0xFFFD);
      Text(std::u16string_view(field.name).substr(1));
    } else {
      Text(field.name);
    }
  }

  void AlignTo4() {
    while (bytes_.size() % 4 != 0) U8(0);
  }

 private:
  std::vector<uint8_t>& bytes_;
};

void WriteItem(const DialogItem& item, TemplateBytes& out) {
  out.AlignTo4();
  out.U32(item.help_id);
  out.U32(item.ext_style);
  out.U32(item.style);
  out.I16(item.x);
  out.I16(item.y);
  out.I16(item.width);
  out.I16(item.height);
  out.U32(item.id);
  out.Field(item.window_class);
  out.Field(item.title);
  out.U16(0);  // no creation data
}

}  // namespace

bool WriteDialogTemplate(const DialogTemplate& dialog, std::vector<uint8_t>* bytes) {
  TemplateBytes out(bytes);
  if (dialog.items.size() > kMaxDialogItems) return false;
  out.U16(1);
  out.U16(0xFFFF);
  out.U32(dialog.help_id);
  out.U32(dialog.ext_style);
  out.U32(dialog.style);
  out.U16(static_cast<uint16_t>(dialog.items.size()));
  out.I16(dialog.x);
  out.I16(dialog.y);
  out.I16(dialog.width);
  out.I16(dialog.height);
  out.Field(dialog.menu);
  out.Field(dialog.window_class);
  out.Text(dialog.title);
  if (dialog.style & kDsSetFont) {
    const DialogFont font = dialog.font.value_or(DialogFont{});
    out.U16(font.point_size);
    out.U16(font.weight);
    out.U8(font.italic);
    out.U8(font.charset);
    out.Text(font.typeface);
  }
  for (const DialogItem& item : dialog.items) WriteItem(item, out);
  return true;
}

}  // namespace zendry
