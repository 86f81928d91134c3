// The resource and settings files we ship, the built-in resources they
// translate, and how start-up finds them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/resources/built_in_dialogs.h"
#include "app/resources/built_in_strings.h"
#include "app/resources/data_files.h"
#include "app/resources/dialog_template_parser.h"
#include "app/resources/dialog_template_writer.h"
#include "app/resources/resource_file.h"
#include "app/resources/resource_ids.h"
#include "app/resources/resource_lookup.h"
#include "app/resources/settings_file.h"
#include "app/resources/startup_resources.h"
#include "app/resources/window_styles.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

// File names are appended to this directly, so the folder set by the build has to end in a slash.
const std::string kShipped = ZENDRY_SHIPPED_DATA_DIR;
const char* const kLanguages[] = {"en", "de", "ru"};

// Every string id the program asks for.
const uint32_t kUsedStrings[] = {
    kWindowTitleString,  kOpenFilterString,       kSaveFilterString,
    kStopString,         kConvertString,          kProductNameString,
    kCantOpenFileString, kOpenErrorCaptionString, kConversionCompletedString,
};

// Gives one part more than there are separators and keeps empty parts: "a||" becomes "a", "" and
// "", and an empty text gives one empty part. The tests rely on this when they count parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  // The vector starts with one empty part, so back() is valid even before the first separator.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The built-in dialog is stored as template bytes, so it goes through the same parser as the
// dialogs of the resource file and can be compared with them field by field.
DialogTemplate BuiltInMainDialog() {
  const std::vector<uint8_t> bytes = BuiltInDialogTemplate(kMainDialog);
  DialogTemplate dialog;
  EXPECT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &dialog));
  return dialog;
}

TEST(BuiltInResources, TheStringTable) {
  // The vectors are compared element by element, so kUsedStrings has to list the ids in the order
  // in which the table returns them. A string added to one must be added to the other at the same
  // place.
  EXPECT_EQ(BuiltInStringIds(),
            std::vector<uint32_t>(std::begin(kUsedStrings), std::end(kUsedStrings)));
  EXPECT_STREQ(BuiltInString(kWindowTitleString), "Zendry Converter Lite (ver. %s)");
  EXPECT_STREQ(BuiltInString(kConversionCompletedString),
               "Conversion is completed.\nOpen destination file?");
  // An unknown id gives a null pointer and not an empty string, so a caller has to check before
  // using the result.
  EXPECT_EQ(BuiltInString(205), nullptr);
}

TEST(BuiltInResources, MainDialogHasItsControls) {
  const DialogTemplate dialog = BuiltInMainDialog();
  EXPECT_EQ(dialog.style, kWsCaption | kWsSysMenu | kWsMinimizeBox | kDsModalFrame |
                              kWsClipChildren | kWsClipSiblings | kDsSetFont);
  EXPECT_EQ(dialog.ext_style, kWsExAppWindow);
  EXPECT_EQ((std::vector<int>{dialog.x, dialog.y, dialog.width, dialog.height}),
            (std::vector<int>{0, 0, 528, 49}));
  EXPECT_EQ(dialog.title, u" Zendry Converter Lite");
  EXPECT_EQ(dialog.font, (DialogFont{8, 400, 0, 0, u"MS Shell Dlg"}));

  const NameOrOrdinal kStatic = NameOrOrdinal::Ordinal(kStaticClass);
  const NameOrOrdinal kEdit = NameOrOrdinal::Ordinal(kEditClass);
  const NameOrOrdinal kButton = NameOrOrdinal::Ordinal(kButtonClass);
  const NameOrOrdinal kProgress = NameOrOrdinal::Name(kProgressBarClassName);
  // The three styles build on each other: a button is a label with a tab stop, and a field is a
  // button with a border and horizontal scrolling.
  const uint32_t label = kWsChild | kWsVisible;
  const uint32_t button = label | kWsTabStop;
  const uint32_t field = button | kWsBorder | kEsAutoHScroll;
  // The box holds x, y, width and height. The progress bar alone lacks kWsVisible, so it starts
  // hidden, which lets it lie over the place of the web link. Only the source field is read-only,
  // but both fields accept dropped files.
  const struct {
    uint32_t id;
    NameOrOrdinal window_class;
    std::u16string title;
    std::vector<int> box;
    uint32_t style;
    uint32_t ext_style;
  } expected[] = {
      {kNoControlId, kStatic, u"&Source file:", {2, 3, 64, 8}, label, 0},
      {kSourceEdit, kEdit, u"", {72, 2, 400, 12}, field | kEsReadOnly, kWsExAcceptFiles},
      {kBrowseSourceButton, kButton, u"Browse", {475, 1, 52, 14}, button, 0},
      {kNoControlId, kStatic, u"&Destination PDF file:", {2, 19, 70, 8}, label, 0},
      {kDestinationEdit, kEdit, u"", {72, 17, 400, 12}, field, kWsExAcceptFiles},
      {kBrowseDestinationButton, kButton, u"Browse", {475, 16, 52, 14}, button, 0},
      {kConvertButton, kButton, u"Convert", {1, 33, 52, 14}, button, 0},
      {kProgressBar, kProgress, u"", {72, 35, 400, 9}, kWsChild | kPbsSmooth, 0},
      {kWebLink, kStatic, u"zendry.example.org", {73, 35, 86, 8}, label, 0},
  };
  // This has to stop the test on a mismatch, because the loop indexes expected by the dialog's
  // item count.
  ASSERT_EQ(dialog.items.size(), std::size(expected));
  for (size_t i = 0; i < dialog.items.size(); ++i) {
    const DialogItem& item = dialog.items[i];
    EXPECT_EQ(item.id, expected[i].id) << i;
    EXPECT_EQ(item.window_class, expected[i].window_class) << i;
    EXPECT_EQ(item.title, NameOrOrdinal::Name(expected[i].title)) << i;
    EXPECT_EQ((std::vector<int>{item.x, item.y, item.width, item.height}), expected[i].box) << i;
    EXPECT_EQ(item.style, expected[i].style) << i;
    EXPECT_EQ(item.ext_style, expected[i].ext_style) << i;
  }
  // An id without a built-in dialog gives an empty vector.
  EXPECT_TRUE(BuiltInDialogTemplate(204).empty());
}

TEST(ShippedResources, EveryLanguageSelectsAndHasEveryString) {
  ResourceFile resources;
  ASSERT_TRUE(resources.Load(kShipped + kResourceFileName));
  for (const char* language : kLanguages) {
    // One loaded file serves all the languages: a new selection replaces the previous one without
    // another load.
    ASSERT_TRUE(resources.SelectLanguage(language)) << language;
    for (uint32_t id : kUsedStrings) {
      std::string text;
      // LookupString is asked directly because LoadString would fill a gap from the built-in table
      // and so hide a missing translation.
      EXPECT_TRUE(resources.LookupString(id, &text)) << language << " " << id;
      EXPECT_FALSE(text.empty()) << language << " " << id;
    }
  }
}

TEST(ShippedResources, EnglishIsTheBuiltInText) {
  ResourceFile resources;
  ASSERT_TRUE(resources.Load(kShipped + kResourceFileName));
  ASSERT_TRUE(resources.SelectLanguage("en"));
  for (uint32_t id : kUsedStrings) {
    std::string text;
    ASSERT_TRUE(resources.LookupString(id, &text));
    // The English strings exist twice, in the shipped file and in the program, so a change to one
    // has to be made in the other or this fails.
    EXPECT_EQ(text, BuiltInString(id)) << id;
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(resources.BuildDialogTemplate(kMainDialog, &bytes));
  // The whole template is compared byte by byte, so a difference in any style, position or
  // caption, or in the order of the controls, shows up here.
  EXPECT_EQ(bytes, BuiltInDialogTemplate(kMainDialog));
}

// A translation may change every word but must keep what the program reads
// out of a text: the filters' patterns and their count, the title's one %s,
// the completion prompt's two lines.
TEST(ShippedResources, TranslationsKeepTheirFormats) {
  ResourceFile resources;
  ASSERT_TRUE(resources.Load(kShipped + kResourceFileName));
  for (const char* language : kLanguages) {
    ASSERT_TRUE(resources.SelectLanguage(language));
    for (uint32_t id : {kOpenFilterString, kSaveFilterString}) {
      // A filter alternates descriptions and patterns, separated by '|'.
      const std::vector<std::string> ours = Split(LoadString(resources, id), '|');
      const std::vector<std::string> built_in = Split(BuiltInString(id), '|');
      ASSERT_EQ(ours.size(), built_in.size()) << language << " " << id;
      // Odd parts are patterns and the part before each is its description; the last two parts are
      // left out. With six parts the loop visits 1 and 3, checking patterns 1 and 3 and
      // descriptions 0 and 2. Writing i + 2 < size instead of i < size - 2 avoids an unsigned wrap
      // for short lists.
      for (size_t i = 1; i + 2 < ours.size(); i += 2) {
        EXPECT_EQ(ours[i], built_in[i]) << language << " " << id << " pattern " << i;
        EXPECT_FALSE(ours[i - 1].empty()) << language << " " << id;
      }
    }
    const std::string title = LoadString(resources, kWindowTitleString);
    EXPECT_NE(title.find("%s"), std::string::npos) << language;
    // The first and the last percent sign being at the same position means there is just one, and
    // by the line above it must be the one in %s.
    EXPECT_EQ(title.find('%'), title.rfind('%')) << language;
    // One line break gives two parts, so a translation may neither drop the break nor add another.
    EXPECT_EQ(Split(LoadString(resources, kConversionCompletedString), '\n').size(), 2u)
        << language;
  }
}

// Each language's main dialog reads back, keeps the built-in dialog's
// controls in their order, and lays them out within the dialog without one
// covering another (the progress bar and the link share their place).
TEST(ShippedResources, EveryDialogRoundTripsAndFits) {
  ResourceFile resources;
  ASSERT_TRUE(resources.Load(kShipped + kResourceFileName));
  const DialogTemplate built_in = BuiltInMainDialog();
  for (const char* language : kLanguages) {
    ASSERT_TRUE(resources.SelectLanguage(language));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(resources.BuildDialogTemplate(kMainDialog, &bytes)) << language;
    DialogTemplate dialog;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &dialog)) << language;
    std::vector<uint8_t> again;
    // Writing the parsed dialog must give the same bytes again, which shows that parser and writer
    // agree and that nothing in the template is lost on the way.
    ASSERT_TRUE(WriteDialogTemplate(dialog, &again));
    EXPECT_EQ(again, bytes) << language;

    EXPECT_EQ(dialog.style, built_in.style) << language;
    EXPECT_EQ(dialog.font, built_in.font) << language;
    // The loop below uses one index for both dialogs, so the counts have to match before it
    // starts.
    ASSERT_EQ(dialog.items.size(), built_in.items.size()) << language;
    for (size_t i = 0; i < dialog.items.size(); ++i) {
      const DialogItem& a = dialog.items[i];
      EXPECT_EQ(a.id, built_in.items[i].id) << language << " " << i;
      EXPECT_EQ(a.window_class, built_in.items[i].window_class) << language << " " << i;
      EXPECT_EQ(a.style, built_in.items[i].style) << language << " " << i;
      // The edges may touch: a control that ends exactly at the dialog's width or height still
      // fits.
      EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= dialog.width &&
                  a.y + a.height <= dialog.height)
          << language << " " << i;
      // Starting at i + 1 looks at each pair once and never compares a control with itself.
      for (size_t j = i + 1; j < dialog.items.size(); ++j) {
        const DialogItem& b = dialog.items[j];
        // This covers the pair in one order only, with the progress bar before the link. That is
        // the built-in order, which the id check above holds each language to.
        if (a.id == kProgressBar && b.id == kWebLink) continue;
        // Two boxes are apart if one ends at or before the start of the other, across or down. In
        // the built-in layout the source field ends at 72 + 400 = 472 and its button starts at
        // 475, so the first test already holds.
        const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                           b.y + b.height <= a.y;
        EXPECT_TRUE(apart) << language << " controls " << i << " and " << j;
      }
    }
  }
}

TEST(ShippedResources, SettingsFileChoosesEnglish) {
  SettingsFile settings;
  ASSERT_TRUE(settings.Load(kShipped + kSettingsFileName));
  EXPECT_EQ(settings.Language(), "en");
}

TEST(DataFiles, FoldersAreSearchedInOrder) {
  const std::vector<std::string> folders = DataFileFolders();
  ASSERT_GE(folders.size(), 2u);
  char self[4096] = {};
  // readlink doesn't write a terminating zero. The buffer is zero-filled and its last byte held
  // back, so the path is terminated even if it is cut short.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string exe(self);
  // The + 1 keeps the slash: "/opt/bin/app" gives "/opt/bin/".
  EXPECT_EQ(folders[0], exe.substr(0, exe.rfind('/') + 1));
  // The search starts at size - 2 to step over the trailing slash. For "/opt/bin/" it finds the
  // slash at index 4 and gives "/opt/", so the second folder would be "/opt/share/zendry/".
  const std::string parent = folders[0].substr(0, folders[0].rfind('/', folders[0].size() - 2) + 1);
  EXPECT_EQ(folders[1], parent + "share/zendry/");
  // FindDataFile's result is a folder with the file name put straight after it, so each folder
  // needs its closing slash.
  for (const std::string& folder : folders) EXPECT_EQ(folder.back(), '/');
  // The build puts a copy of the shipped files beside the executables.
  EXPECT_EQ(FindDataFile(folders, kResourceFileName), folders[0] + kResourceFileName);
  EXPECT_EQ(FindDataFile(folders, kSettingsFileName), folders[0] + kSettingsFileName);
}

TEST(DataFiles, FirstFolderHoldingTheFileWins) {
  const std::string dir = test::ProcessTempDir();
  const std::string a = dir + "a/", b = dir + "b/", c = dir + "c/";
  for (const std::string& folder : {a, b, c}) mkdir(folder.c_str(), 0700);
  mkdir((a + "x.xml").c_str(), 0700);  // a folder of that name is no file
  std::ofstream(b + "x.xml") << "b";
  std::ofstream(c + "x.xml") << "c";
  // The search passes over a folder that doesn't exist and one where the name belongs to a folder,
  // then stops at b although c has the file too.
  EXPECT_EQ(FindDataFile({dir + "none/", a, b, c}, "x.xml"), b + "x.xml");
  // Finding nothing gives an empty string, and so does an empty list of folders.
  EXPECT_EQ(FindDataFile({a}, "x.xml"), "");
  EXPECT_EQ(FindDataFile({}, "x.xml"), "");
}

TEST(StartupResources, SelectsWhatTheSettingsName) {
  const std::string dir = test::ProcessTempDir() + "startup/";
  const std::string first = dir + "first/", second = dir + "second/";
  // mkdir makes one level at a time, so the parent has to come before the two folders in it.
  mkdir(dir.c_str(), 0700);
  mkdir(first.c_str(), 0700);
  mkdir(second.c_str(), 0700);
  // Writes the settings file into the first folder and closes it at once, replacing the one of the
  // previous case.
  const auto settings = [&](const std::string& xml) {
    std::ofstream(first + kSettingsFileName) << xml;
  };
  const auto language = [](const char* id) {
    return "<Setting><General><Language ID=\"" + std::string(id) + "\"/></General></Setting>";
  };
  // The resource file sits in the second folder only.
  std::ifstream shipped(kShipped + kResourceFileName, std::ios::binary);
  // The real shipped file is copied, so the expected texts below are its own translations. With
  // settings and resources in different folders, each file has to be searched for separately.
  std::ofstream(second + kResourceFileName, std::ios::binary) << shipped.rdbuf();
  const std::vector<std::string> folders = {first, second};

  // A missing or broken settings file falls back to "en", which the resource file has, so a
  // language is selected. Settings that load but name no language give an empty id, which matches
  // none, so nothing is selected and "Stop" comes from the built-in table.
  const struct {
    const char* why;
    std::string settings;  // empty: no settings file
    bool selects;
    const char* stop;
  } cases[] = {
      {"German", language("de"), true, "Anhalten"},
      {"no settings file: English", "", true, "Stop"},
      {"unreadable settings: English", "<Setting", true, "Stop"},
      {"a language the file lacks", language("fr"), false, "Stop"},
      {"no Language: none", "<Setting><General/></Setting>", false, "Stop"},
  };
  for (const auto& c : cases) {
    // Takes away the file of the previous case; otherwise the row without a settings file would
    // still read "de".
    unlink((first + kSettingsFileName).c_str());
    if (!c.settings.empty()) settings(c.settings);
    ResourceFile resources;
    EXPECT_EQ(LoadStartupResources(folders, &resources), c.selects) << c.why;
    EXPECT_EQ(LoadString(resources, kStopString), c.stop) << c.why;
  }

  settings(language("ru"));
  ResourceFile resources;
  // Russian is loaded first so that the next call has an earlier document to drop. It gets only
  // the first folder, where the settings are found but the resource file isn't.
  ASSERT_TRUE(LoadStartupResources(folders, &resources));
  EXPECT_FALSE(LoadStartupResources({first}, &resources)) << "no resource file";
  EXPECT_EQ(LoadString(resources, kStopString), "Stop") << "the earlier file is dropped";
}

}  // namespace
}  // namespace zendry
