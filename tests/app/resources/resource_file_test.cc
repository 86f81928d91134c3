/*
 * Feeds small XML texts to ResourceFile and checks the strings and dialogs that come back.
 * Language, File and Str put the XML together; a test loads it, selects a language and only then
 * looks anything up, because a lookup fails while no language is selected. BuildOne goes a step
 * further and parses the built dialog bytes again, so the dialog tests compare fields instead of
 * raw bytes. Where the fallback to the built-in resources matters, the tests go through LoadString
 * and LoadDialogTemplate, which take the ResourceFile as their first source.
 */
#include "app/resources/resource_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/resources/built_in_dialogs.h"
#include "app/resources/dialog_template_parser.h"
#include "app/resources/resource_ids.h"
#include "app/resources/resource_lookup.h"
#include "app/resources/window_styles.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

// Both arguments are spliced in without escaping, so a caller that wants a quote in an id has to
// write &quot; itself, as LanguageSelection does.
std::string Language(const std::string& id, const std::string& body) {
  return "<Language ID=\"" + id + "\" Name=\"" + id + "\">" + body + "</Language>";
}

std::string File(const std::string& languages) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Languages>" + languages + "</Languages>";
}

// The data is spliced in raw as well: "\\n" in a test reaches the XML as a backslash and an n, and
// it is the lookup that turns the pair into a line break.
std::string Str(uint32_t id, const std::string& data) {
  return "<String ID=\"" + std::to_string(id) + "\" Data=\"" + data + "\"/>";
}

// The dialog with id 1 of a one-language file, read back from its bytes.
DialogTemplate BuildOne(const std::string& dialog_xml) {
  ResourceFile resources;
  // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so
  // only compile in a void function. After a failed step the function goes on and returns whatever
  // was parsed, with the test already marked as failed.
  EXPECT_TRUE(resources.LoadText(File(Language("en", "<Dialogs>" + dialog_xml + "</Dialogs>"))));
  EXPECT_TRUE(resources.SelectLanguage("en"));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(resources.BuildDialogTemplate(1, &bytes));
  DialogTemplate dialog;
  EXPECT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &dialog));
  return dialog;
}

TEST(ResourceFile, StringsOfTheSelectedLanguage) {
  // German holds 207 twice, with an XML comment and loose text between the entries; neither may
  // stop the reading of the entries after them.
  const std::string file =
      File(Language("en", "<Strings>" + Str(207, "Stop") + Str(208, "Convert") + "</Strings>") +
           Language("de", "<Strings>" + Str(207, "Anhalten") + "<!-- note -->text" +
                              Str(33550, "Fertig.\\nOffnen?") + Str(207, "Stopp") + "</Strings>"));
  ResourceFile resources;
  ASSERT_TRUE(resources.LoadText(file));
  std::string text;
  EXPECT_FALSE(resources.LookupString(207, &text)) << "no language selected yet";

  ASSERT_TRUE(resources.SelectLanguage("de"));
  const struct {
    uint32_t id;
    bool found;
    const char* text;
  } cases[] = {
      {207, true, "Stopp"},  // the later of two with one id wins
      {33550, true, "Fertig.\nOffnen?"},
      {208, false, ""},  // only English has it: built in for German
  };
  for (const auto& c : cases) {
    // Without this, the 208 row could still see the text of the 33550 row if a failed lookup
    // leaves its output alone.
    text.clear();
    EXPECT_EQ(resources.LookupString(c.id, &text), c.found) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
  EXPECT_EQ(LoadString(resources, kConvertString), "Convert");  // from the built-in table
  // An id that neither the file nor the built-in table knows gives an empty string, not an error.
  EXPECT_EQ(LoadString(resources, 999999), "");
}

TEST(ResourceFile, StringIdsAndTextsAsTheFileSpellsThem) {
  // An id is read as a number in the lenient way: " +12abc" is 12, and a missing ID is 0. "-1"
  // becomes 0xFFFFFFFF as 32 bits, and 4294967296, one more than 32 bits hold, is capped to that
  // same value, so the two entries collide and the later one, "overflow", wins.
  const std::string file = File(Language("en",
                                         "<Strings>"
                                         "<String ID=\" +12abc\" Data=\"a\\r\\n\\tb\"/>"
                                         "<String ID=\"-1\" Data=\"minus one\"/>"
                                         "<String ID=\"4294967296\" Data=\"overflow\"/>"
                                         "<String Data=\"no id\"/>"
                                         "<Entry ID=\"5\" Data=\"any element name\"/>"
                                         "<String ID=\"6\"/>"
                                         "<String ID=\"7\" Data=\"&#xD;&#xA;literal\"/>"
                                         "</Strings>"));
  ResourceFile resources;
  ASSERT_TRUE(resources.LoadText(file));
  ASSERT_TRUE(resources.SelectLanguage("en"));
  // Entry 6 has no Data and is still found, with an empty text, so it hides any built-in string of
  // that id. In entry 7 the XML parser itself decodes the character references, so no backslash
  // escape is involved.
  const struct {
    uint32_t id;
    const char* text;
  } cases[] = {
      {12, "a\r\n\tb"}, {0xFFFFFFFF, "overflow"}, {0, "no id"}, {5, "any element name"},
      {6, ""},          {7, "\r\nliteral"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(resources.LookupString(c.id, &text)) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

TEST(ResourceFile, LanguageSelection) {
  // The third language has no ID attribute but does hold string 1. If a missing ID were taken as
  // an empty one, the "" row below would select it and find "none".
  const std::string file =
      File(Language("en", "<Strings>" + Str(1, "en") + "</Strings>") + Language("de", "") +
           "<Language Name=\"no id\"><Strings>" + Str(1, "none") + "</Strings></Language>" +
           Language("x&quot;y", "<Strings>" + Str(1, "quoted") + "</Strings>"));
  const struct {
    std::string id;
    bool selects;
    const char* string_1;  // null when the language has none
  } cases[] = {
      {"en", true, "en"},
      {"de", true, nullptr},  // no Strings element: selected, all built in
      {"fr", false, nullptr},
      {"", false, nullptr},  // does not match the language without ID
      {"EN", false, nullptr},
      {"x\"y", true, "quoted"},
      {"\" or \"\"=\"", false, nullptr},  // would select every language if spliced into the query
      {"]/..[\"", false, nullptr},
  };
  for (const auto& c : cases) {
    ResourceFile resources;
    ASSERT_TRUE(resources.LoadText(file));
    // English is selected first so that a failed selection has something to drop: after "fr"
    // fails, string 1 must no longer be found although English has it.
    ASSERT_TRUE(resources.SelectLanguage("en"));
    EXPECT_EQ(resources.SelectLanguage(c.id), c.selects) << c.id;
    std::string text;
    EXPECT_EQ(resources.LookupString(1, &text), c.string_1 != nullptr) << c.id;
    if (c.string_1) {
      EXPECT_EQ(text, c.string_1) << c.id;
    }
    std::vector<uint8_t> bytes;
    // None of the languages has a Dialogs element, so the build fails in each row, whether or not
    // the selection worked.
    EXPECT_FALSE(resources.BuildDialogTemplate(kMainDialog, &bytes));
  }
}

TEST(ResourceFile, ALoadDropsTheLanguageAndAFailedOneTheDocument) {
  const std::string path = test::ProcessTempDir() + "resources.xml";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(path) << File(Language("en", "<Strings>" + Str(1, "one") + "</Strings>"));
  ResourceFile resources;
  ASSERT_TRUE(resources.Load(path));
  ASSERT_TRUE(resources.SelectLanguage("en"));
  std::string text;
  ASSERT_TRUE(resources.LookupString(1, &text));

  // Loading the same file again works but forgets the selection, so string 1 is out of reach until
  // a language is selected anew.
  ASSERT_TRUE(resources.Load(path));
  EXPECT_FALSE(resources.LookupString(1, &text));
  // After a failed load even "en", which the previous document had, can't be selected: the old
  // document is gone and not kept as a fallback.
  EXPECT_FALSE(resources.Load(path + ".missing"));
  EXPECT_FALSE(resources.SelectLanguage("en"));
  EXPECT_FALSE(resources.LoadText("<Languages>"));
  EXPECT_FALSE(resources.SelectLanguage("en"));
}

TEST(ResourceFile, DialogsOfTheSelectedLanguageOnly) {
  const std::string dialog = "<Dialog ID=\"203\" Caption=\"German\"/>";
  ResourceFile resources;
  ASSERT_TRUE(resources.LoadText(
      File(Language("de", "<Dialogs>" + dialog + "</Dialogs>") + Language("ru", ""))));
  // The vector starts with three bytes in it so that the check below proves a failed build empties
  // its output.
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(resources.BuildDialogTemplate(203, &bytes)) << "no language selected";
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(resources.SelectLanguage("de"));
  EXPECT_TRUE(resources.BuildDialogTemplate(203, &bytes));
  EXPECT_FALSE(resources.BuildDialogTemplate(204, &bytes));

  DialogTemplate from_file;
  ASSERT_TRUE(LoadDialogTemplate(resources, 203, &from_file));
  EXPECT_EQ(from_file.title, u"German");
  // Russian has no Dialogs element, so the same id 203 now comes from the built-in dialog and not
  // from the German one loaded with it. Id 204 is in neither place and fails.
  ASSERT_TRUE(resources.SelectLanguage("ru"));
  DialogTemplate built_in;
  ASSERT_TRUE(LoadDialogTemplate(resources, 203, &built_in));
  EXPECT_EQ(built_in.title, u" Zendry Converter Lite");
  EXPECT_FALSE(LoadDialogTemplate(resources, 204, &built_in));
}

TEST(ResourceFile, DialogFontFollowsDsSetFont) {
  // Style 64 is the DS_SETFONT bit and 128 is another one, so 192 has both. The bit alone decides
  // whether the dialog has a font: with 128 a given Font element is ignored, with 64 and no Font
  // element a default-constructed DialogFont is used.
  const struct {
    const char* why;
    std::string xml;
    std::optional<DialogFont> font;
  } cases[] = {
      {"no DS_SETFONT: Font ignored",
       "<Dialog ID=\"1\" Style=\"128\"><Font Name=\"Arial\" Size=\"10\"/></Dialog>", std::nullopt},
      {"DS_SETFONT without Font: the default", "<Dialog ID=\"1\" Style=\"64\"/>", DialogFont{}},
      {"Font given",
       "<Dialog ID=\"1\" Style=\"192\"><Font Name=\"Arial\" Size=\"10\" Weight=\"700\"/></Dialog>",
       DialogFont{10, 700, 0, 0, u"Arial"}},
      {"Weight missing: 400",
       "<Dialog ID=\"1\" Style=\"64\"><Font Name=\"Arial\" Size=\"10\"/></Dialog>",
       DialogFont{10, 400, 0, 0, u"Arial"}},
      {"Font empty: zeros and no name", "<Dialog ID=\"1\" Style=\"64\"><Font/></Dialog>",
       DialogFont{0, 400, 0, 0, u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildOne(c.xml).font, c.font) << c.why;
}

TEST(ResourceFile, ControlFieldsFromTheirAttributes) {
  // The numbers sit at or past the edge of their fields. Y 99999 and Height -99999 are clamped to
  // 16 bits, giving 32767 and -32768, while a control's id and SystemClass are cut to their low 16
  // bits: 70000 becomes 4464. The Other element adds no item, so four remain.
  const DialogTemplate dialog = BuildOne(
      "<Dialog ID=\"1\" Style=\"2160591044\" ExtStyle=\"-1\" X=\"-3\" Y=\"99999\" Width=\"12\""
      " Height=\"-99999\" Caption=\"a\\nb &#x41E;\">"
      "<Control ID=\"1\" SystemClass=\"130\" CaptionID=\"205\" Caption=\"text\"/>"
      "<Control ID=\"70000\" SystemClass=\"0\" ClassName=\"msctls_progress32\" Caption=\"a\\tb\"/>"
      "<Control ID=\"-1\" Style=\"1342177280\" ExtStyle=\"16\" SystemClass=\"65664\" X=\"1\""
      " Y=\"2\" Width=\"3\" Height=\"4\"/>"
      "<Other/><Control/></Dialog>");
  EXPECT_EQ(dialog.style, 0x80C800C4u);
  EXPECT_EQ(dialog.ext_style, 0xFFFFFFFFu);
  EXPECT_EQ(dialog.x, -3);
  EXPECT_EQ(dialog.y, 32767);
  EXPECT_EQ(dialog.width, 12);
  EXPECT_EQ(dialog.height, -32768);
  // The &#x41E; is decoded by the XML parser, but the backslash and n stay two characters here. A
  // control's caption does have its escapes replaced, as items[1] shows.
  EXPECT_EQ(dialog.title, u"a\\nb \u041E") << "the dialog's caption keeps its escapes";
  ASSERT_EQ(dialog.items.size(), 4u);

  // CaptionID takes precedence over Caption when both are given, so the title is the ordinal 205
  // and "text" is dropped. In the next control SystemClass is 0, which lets ClassName decide.
  EXPECT_EQ(dialog.items[0].window_class, NameOrOrdinal::Ordinal(kStaticClass));
  EXPECT_EQ(dialog.items[0].title, NameOrOrdinal::Ordinal(205));
  EXPECT_EQ(dialog.items[1].id, 70000u & 0xFFFF);
  EXPECT_EQ(dialog.items[1].window_class, NameOrOrdinal::Name(kProgressBarClassName));
  EXPECT_EQ(dialog.items[1].title, NameOrOrdinal::Name(u"a\tb"));
  const DialogItem& third = dialog.items[2];
  EXPECT_EQ(third.id, 0xFFFFu);
  EXPECT_EQ(third.style, kWsChild | kWsVisible);
  EXPECT_EQ(third.ext_style, kWsExAcceptFiles);
  EXPECT_EQ(third.window_class, NameOrOrdinal::Ordinal(kButtonClass));  // 65664's low 16 bits
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ((std::vector<int>{third.x, third.y, third.width, third.height}),
            (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(dialog.items[3], DialogItem{}) << "a bare Control is all zeros and empty names";
}

TEST(ResourceFile, HugeDialogsAndTextsBuildSoundly) {
  std::string controls;
  for (int i = 0; i < 100000; ++i) controls += "<Control ID=\"" + std::to_string(i) + "\"/>";
  const std::string long_text(1000000, 'x');
  const DialogTemplate many =
      BuildOne("<Dialog ID=\"1\" Caption=\"" + long_text + "\">" + controls + "</Dialog>");
  EXPECT_EQ(many.title.size(), long_text.size());
  ASSERT_EQ(many.items.size(), kMaxDialogItems) << "the count is 16 bits: the rest are left out";
  // The ids equal the positions, so this shows that the first kMaxDialogItems controls were kept
  // in order and the tail was dropped.
  EXPECT_EQ(many.items.back().id, kMaxDialogItems - 1);

  ResourceFile resources;
  ASSERT_TRUE(
      resources.LoadText(File(Language("en", "<Strings>" + Str(1, long_text) + "</Strings>"))));
  ASSERT_TRUE(resources.SelectLanguage("en"));
  std::string text;
  ASSERT_TRUE(resources.LookupString(1, &text));
  EXPECT_EQ(text.size(), long_text.size());
}

TEST(ResourceFile, BrokenFilesLeaveTheBuiltInResources) {
  const std::string dir = test::ProcessTempDir();
  std::ofstream(dir + "junk.xml") << "\x01\x02 not xml";
  // A path that doesn't exist, a folder and a file that isn't XML each have to fail in Load
  // without leaving a half-read document behind.
  const std::string paths[] = {dir + "missing.xml", dir, dir + "junk.xml"};
  for (const std::string& path : paths) {
    ResourceFile resources;
    EXPECT_FALSE(resources.Load(path)) << path;
    EXPECT_FALSE(resources.SelectLanguage("en")) << path;
    EXPECT_EQ(LoadString(resources, kStopString), "Stop") << path;
    DialogTemplate dialog;
    EXPECT_TRUE(LoadDialogTemplate(resources, kMainDialog, &dialog)) << path;
  }
}

TEST(ResourceLookup, FillPlaceholderReplacesOnlyTheFirstPercentS) {
  // The pattern isn't used as a printf format: in the second row the later %s, %n and %d come out
  // as plain text. A pattern without %s is returned unchanged.
  const struct {
    const char* pattern;
    const char* filled;
  } cases[] = {
      {"Zendry Converter Lite (ver. %s)", "Zendry Converter Lite (ver. 1.2.3)"},
      {"%s %s %n %d", "1.2.3 %s %n %d"},
      {"no placeholder", "no placeholder"},
      {"%", "%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FillPlaceholder(c.pattern, "1.2.3"), c.filled);
}

}  // namespace
}  // namespace zendry
