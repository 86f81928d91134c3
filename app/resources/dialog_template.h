// A dialog template as plain values: what an extended dialog template holds,
// read out of its bytes (dialog_template_parser.h) or to be written as bytes
// (dialog_template_writer.h). Positions and sizes are in dialog units; texts
// are the template's own UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zendry {

// The template's "name or ordinal" field: none (no name, not an ordinal), a
// 16-bit ordinal, or a name.
struct NameOrOrdinal {
  bool is_ordinal = false;
  uint16_t ordinal = 0;
  std::u16string name;

  static NameOrOrdinal Ordinal(uint16_t value) { return {true, value, {}}; }
  static NameOrOrdinal Name(std::u16string text) { return {false, 0, std::move(text)}; }
  bool operator==(const NameOrOrdinal&) const = default;
};

struct DialogFont {
  uint16_t point_size = 8;
  uint16_t weight = 400;
  uint8_t italic = 0;
  uint8_t charset = 0;
  std::u16string typeface = u"MS Shell Dlg";
  bool operator==(const DialogFont&) const = default;
};

struct DialogItem {
  uint32_t help_id = 0;
  uint32_t ext_style = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, width = 0, height = 0;
  uint32_t id = 0;
  NameOrOrdinal window_class;  // an ordinal is one of the k*Class of window_styles.h
  NameOrOrdinal title;         // an ordinal names a resource such as an image
  bool operator==(const DialogItem&) const = default;
};

struct DialogTemplate {
  uint32_t help_id = 0;
  uint32_t ext_style = 0;
  uint32_t style = 0;
  int16_t x = 0, y = 0, width = 0, height = 0;
  NameOrOrdinal menu;
  NameOrOrdinal window_class;
  std::u16string title;
  // The font block exists only when style has kDsSetFont: the parser gives a
  // font exactly then, and the writer writes this one, or DialogFont{}, only then.
  std::optional<DialogFont> font;
  std::vector<DialogItem> items;
  bool operator==(const DialogTemplate&) const = default;
};

// The format counts items in 16 bits.
inline constexpr size_t kMaxDialogItems = 0xFFFF;

}  // namespace zendry
