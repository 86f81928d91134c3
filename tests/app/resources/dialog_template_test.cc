// Dialog templates as bytes: small dialogs whose bytes were worked out by
// hand from the extended template's layout, and the parser's refusal of
// every buffer it cannot read whole.
#include "app/resources/dialog_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/resources/dialog_template_parser.h"
#include "app/resources/dialog_template_writer.h"
#include "app/resources/resource_file.h"
#include "app/resources/window_styles.h"

namespace zendry {
namespace {

std::vector<uint8_t> Build(const std::string& dialog_xml) {
  ResourceFile resources;
  EXPECT_TRUE(resources.LoadText("<Languages><Language ID=\"en\"><Dialogs>" + dialog_xml +
                                 "</Dialogs></Language></Languages>"));
  EXPECT_TRUE(resources.SelectLanguage("en"));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(resources.BuildDialogTemplate(1, &bytes));
  return bytes;
}

// No DS_SETFONT (WS_CAPTION only), so no font block; one static control.
const char kPlainXml[] =
    "<Dialog ID=\"1\" Style=\"12582912\" X=\"1\" Y=\"2\" Width=\"30\" Height=\"40\" Caption=\"Hi\">"
    "<Font Name=\"Ignored\" Size=\"12\"/>"
    "<Control ID=\"7\" Style=\"1342177280\" SystemClass=\"130\" X=\"3\" Y=\"4\" Width=\"5\""
    " Height=\"6\" Caption=\"A\"/></Dialog>";
const std::vector<uint8_t> kPlainBytes = {
    0x01, 0x00, 0xFF, 0xFF,                          // version 1, extended
    0,    0,    0,    0,                             // help id
    0,    0,    0,    0,                             // extended style
    0x00, 0x00, 0xC0, 0x00,                          // style WS_CAPTION
    0x01, 0x00,                                      // one item
    0x01, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x28, 0x00,  // x 1, y 2, cx 30, cy 40
    0x00, 0x00,                                      // no menu
    0x00, 0x00,                                      // default class
    'H',  0,    'i',  0,    0,    0,                 // title; offset 36 is aligned already
    0,    0,    0,    0,                             // item: help id
    0,    0,    0,    0,                             // extended style
    0x00, 0x00, 0x00, 0x50,                          // WS_CHILD | WS_VISIBLE
    0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00,  // x, y, cx, cy
    0x07, 0x00, 0x00, 0x00,                          // id 7
    0xFF, 0xFF, 0x82, 0x00,                          // class: static by ordinal
    'A',  0,    0,    0,                             // title
    0x00, 0x00,                                      // no creation data
};

// DS_SETFONT with a font of our own, an empty caption and two controls, each
// preceded by two bytes of padding; the first titled by resource 205.
const char kFontXml[] =
    "<Dialog ID=\"1\" Style=\"64\" ExtStyle=\"262144\">"
    "<Font Name=\"Abc\" Size=\"9\" Weight=\"700\"/>"
    "<Control ID=\"1\" ClassName=\"x\" CaptionID=\"205\" Caption=\"not used\"/>"
    "<Control ID=\"-1\" SystemClass=\"128\" Style=\"65536\" Caption=\"OK\"/></Dialog>";
const std::vector<uint8_t> kFontBytes = {
    0x01, 0x00, 0xFF, 0xFF, 0,    0,    0, 0,  // version, signature, help id
    0x00, 0x00, 0x04, 0x00,                    // WS_EX_APPWINDOW
    0x40, 0x00, 0x00, 0x00,                    // DS_SETFONT
    0x02, 0x00,                                // two items
    0,    0,    0,    0,    0,    0,    0, 0,  // x, y, cx, cy
    0x00, 0x00, 0x00, 0x00,                    // no menu, default class
    0x00, 0x00,                                // empty title
    0x09, 0x00, 0xBC, 0x02, 0x00, 0x00,        // 9 points, weight 700, not italic, charset 0
    'A',  0,    'b',  0,    'c',  0,    0, 0,  // typeface, ends at 46
    0,    0,                                   // padding to 48
    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0,  // help id, extended style, style
    0,    0,    0,    0,    0,    0,    0, 0,              // x, y, cx, cy
    0x01, 0x00, 0x00, 0x00,                                // id 1
    'x',  0,    0,    0,                                   // class by name
    0xFF, 0xFF, 0xCD, 0x00,                                // title: resource 205
    0x00, 0x00,                                            // ends at 82
    0,    0,                                               // padding to 84
    0,    0,    0,    0,    0,    0,    0, 0,              // help id, extended style
    0x00, 0x00, 0x01, 0x00,                                // WS_TABSTOP
    0,    0,    0,    0,    0,    0,    0, 0,              // x, y, cx, cy
    0xFF, 0xFF, 0x00, 0x00,                                // id -1 kept to 16 bits
    0xFF, 0xFF, 0x80, 0x00,                                // class: button by ordinal
    'O',  0,    'K',  0,    0,    0,                       // title
    0x00, 0x00,
};

TEST(DialogTemplate, BuildsTheBytesWorkedOutByHand) {
  EXPECT_EQ(Build(kPlainXml), kPlainBytes);
  EXPECT_EQ(Build(kFontXml), kFontBytes);
}

TEST(DialogTemplate, ParsesTheBytesWorkedOutByHand) {
  DialogTemplate plain;
  ASSERT_TRUE(ParseDialogTemplate(kPlainBytes.data(), kPlainBytes.size(), &plain));
  EXPECT_EQ(plain.style, kWsCaption);
  EXPECT_EQ(plain.x, 1);
  EXPECT_EQ(plain.height, 40);
  EXPECT_EQ(plain.title, u"Hi");
  EXPECT_FALSE(plain.font);
  ASSERT_EQ(plain.items.size(), 1u);
  EXPECT_EQ(plain.items[0].window_class, NameOrOrdinal::Ordinal(kStaticClass));
  EXPECT_EQ(plain.items[0].title, NameOrOrdinal::Name(u"A"));
  EXPECT_EQ(plain.items[0].id, 7u);

  DialogTemplate with_font;
  ASSERT_TRUE(ParseDialogTemplate(kFontBytes.data(), kFontBytes.size(), &with_font));
  ASSERT_TRUE(with_font.font);
  EXPECT_EQ(*with_font.font, (DialogFont{9, 700, 0, 0, u"Abc"}));
  ASSERT_EQ(with_font.items.size(), 2u);
  EXPECT_EQ(with_font.items[0].window_class, NameOrOrdinal::Name(u"x"));
  EXPECT_EQ(with_font.items[0].title, NameOrOrdinal::Ordinal(205));
  EXPECT_EQ(with_font.items[1].id, 0xFFFFu);
  EXPECT_EQ(with_font.items[1].style, kWsTabStop);
}

TEST(DialogTemplate, WriterAndParserAreInverse) {
  for (const auto* bytes : {&kPlainBytes, &kFontBytes}) {
    DialogTemplate dialog;
    ASSERT_TRUE(ParseDialogTemplate(bytes->data(), bytes->size(), &dialog));
    std::vector<uint8_t> written;
    ASSERT_TRUE(WriteDialogTemplate(dialog, &written));
    EXPECT_EQ(written, *bytes);
  }
}

TEST(DialogTemplate, ParserRefusesEveryCutOfAWholeTemplate) {
  for (const auto* bytes : {&kPlainBytes, &kFontBytes}) {
    for (size_t size = 0; size < bytes->size(); ++size) {
      // A copy of exactly that size, so that a read past it is a fault.
      const std::vector<uint8_t> cut(bytes->begin(), bytes->begin() + size);
      DialogTemplate dialog;
      dialog.title = u"untouched";
      EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &dialog)) << size;
      EXPECT_EQ(dialog.title, u"untouched");
    }
  }
}

TEST(DialogTemplate, ParserRefusesOtherFormsAndOverstatedCounts) {
  const auto changed = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + at);
    return bytes;
  };
  const struct {
    const char* why;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"version 2", changed(kPlainBytes, 0, {2, 0})},
      {"a plain template's signature", changed(kPlainBytes, 2, {0, 0})},
      {"more items than there are", changed(kPlainBytes, 16, {2, 0})},
      {"creation data past the end", changed(kPlainBytes, kPlainBytes.size() - 2, {1, 0})},
      {"the item's title unterminated",
       changed(kPlainBytes, kPlainBytes.size() - 4, {'A', 0, 'B', 0})},
  };
  for (const auto& c : cases) {
    DialogTemplate dialog;
    EXPECT_FALSE(ParseDialogTemplate(c.bytes.data(), c.bytes.size(), &dialog)) << c.why;
  }
  DialogTemplate dialog;
  EXPECT_FALSE(ParseDialogTemplate(nullptr, 0, &dialog));
}

TEST(DialogTemplate, ParserSkipsCreationDataAndIgnoresTrailingBytes) {
  std::vector<uint8_t> bytes = kFontBytes;
  // The first item gets two bytes of creation data; its padding then goes.
  bytes[80] = 2;
  bytes[82] = 0xAA;
  bytes[83] = 0xBB;
  bytes.insert(bytes.end(), {1, 2, 3});
  DialogTemplate dialog;
  ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &dialog));
  ASSERT_EQ(dialog.items.size(), 2u);
  EXPECT_EQ(dialog.items[1].title, NameOrOrdinal::Name(u"OK"));
}

TEST(DialogTemplate, MenuAndClassReadInAllThreeForms) {
  DialogTemplate dialog;
  dialog.menu = NameOrOrdinal::Ordinal(12);
  dialog.window_class = NameOrOrdinal::Name(u"MyDialogClass");
  dialog.items.resize(1);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteDialogTemplate(dialog, &bytes));
  DialogTemplate parsed;
  ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &parsed));
  EXPECT_EQ(parsed, dialog);
}

// A name is a string unless it starts with 0xFFFF, so the writer must never
// start one with that unit, and a string stops at NUL.
TEST(DialogTemplate, WrittenNamesReadBackAsNames) {
  DialogTemplate dialog;
  DialogItem item;
  item.window_class = NameOrOrdinal::Name(u"\uFFFFclass");
  item.title = NameOrOrdinal::Name(std::u16string(u"ab\0cd", 5));
  dialog.items = {item};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteDialogTemplate(dialog, &bytes));
  DialogTemplate parsed;
  ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &parsed));
  ASSERT_EQ(parsed.items.size(), 1u);
  EXPECT_EQ(parsed.items[0].window_class, NameOrOrdinal::Name(u"\uFFFDclass"));
  EXPECT_EQ(parsed.items[0].title, NameOrOrdinal::Name(u"ab"));
}

TEST(DialogTemplate, WriterRefusesMoreItemsThanTheCountHolds) {
  DialogTemplate dialog;
  dialog.items.resize(kMaxDialogItems);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(WriteDialogTemplate(dialog, &bytes));
  dialog.items.resize(kMaxDialogItems + 1);
  EXPECT_FALSE(WriteDialogTemplate(dialog, &bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace zendry
