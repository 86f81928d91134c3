// Every read goes through one cursor that checks the bytes left first, and a
// failed read sticks, so the walk below needs no checks of its own until the
// end. Counts come from the bytes; nothing is reserved from them that the
// bytes left could not hold.
#include "app/resources/dialog_template_parser.h"

#include <algorithm>
#include <utility>

#include "app/resources/window_styles.h"

namespace zendry {
namespace {

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? size_ - pos_ : 0; }

  uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t value = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return value;
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }

  std::u16string Text() {
    std::u16string text;
    for (;;) {
      const char16_t unit = U16();
      if (!ok_ || unit == 0) return text;
      text.push_back(unit);
    }
  }

  NameOrOrdinal Field() {
    if (!Need(2)) return {};
    if ((data_[pos_] | data_[pos_ + 1] << 8) == 0xFFFF) {
      pos_ += 2;
      return NameOrOrdinal::Ordinal(U16());
    }
    return NameOrOrdinal::Name(Text());
  }

  void Skip(size_t count) {
    if (Need(count)) pos_ += count;
  }
  void AlignTo4() { Skip((4 - pos_ % 4) % 4); }

 private:
  bool Need(size_t count) {
    if (ok_ && size_ - pos_ < count) ok_ = false;
    return ok_;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// An item's smallest form: fixed fields, two empty names, the creation count.
constexpr size_t kMinItemBytes = 24 + 2 + 2 + 2;

DialogItem ReadItem(Cursor& in) {
  DialogItem item;
  in.AlignTo4();
  item.help_id = in.U32();
  item.ext_style = in.U32();
  item.style = in.U32();
  item.x = in.I16();
  item.y = in.I16();
  item.width = in.I16();
  item.height = in.I16();
  item.id = in.U32();
  item.window_class = in.Field();
  item.title = in.Field();
  in.Skip(in.U16());
  return item;
}

}  // namespace

bool ParseDialogTemplate(const uint8_t* data, size_t size, DialogTemplate* dialog) {
  if (data == nullptr) return false;
  Cursor in(data, size);
  DialogTemplate result;
  const uint16_t version = in.U16();
  const uint16_t signature = in.U16();
  if (version != 1 || signature != 0xFFFF) return false;
  result.help_id = in.U32();
  result.ext_style = in.U32();
  result.style = in.U32();
  const uint16_t count = in.U16();
  result.x = in.I16();
  result.y = in.I16();
  result.width = in.I16();
  result.height = in.I16();
  result.menu = in.Field();
  result.window_class = in.Field();
  result.title = in.Text();
  if (result.style & kDsSetFont) {
    DialogFont font;
    font.point_size = in.U16();
    font.weight = in.U16();
    font.italic = in.U8();
    font.charset = in.U8();
    font.typeface = in.Text();
    result.font = std::move(font);
  }
  result.items.reserve(std::min<size_t>(count, in.left() / kMinItemBytes));
  for (uint16_t i = 0; i < count && in.ok(); ++i) result.items.push_back(ReadItem(in));
  if (!in.ok()) return false;
  *dialog = std::move(result);
  return true;
}

}  // namespace zendry
