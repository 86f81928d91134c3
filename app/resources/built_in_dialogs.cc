// The main dialog: a row for the source, a row for the destination, and the
// Convert button beside a progress bar that shares its place with the
// maker's link. The link's text is set here; the dialog makes it a link.
#include "app/resources/built_in_dialogs.h"

#include "app/resources/built_in_strings.h"
#include "app/resources/dialog_template.h"
#include "app/resources/dialog_template_writer.h"
#include "app/resources/resource_ids.h"
#include "app/resources/window_styles.h"
#include "common/utf8.h"

namespace zendry {
namespace {

constexpr uint32_t kControl = kWsChild | kWsVisible;
constexpr uint32_t kPathField = kControl | kWsBorder | kWsTabStop | kEsAutoHScroll;

// Serves controls whose class is an ordinal. An empty title is still a name, so it is written as a
// lone terminator.
DialogItem Item(uint32_t id, uint16_t window_class, std::u16string title, uint32_t style, int16_t x,
                int16_t y, int16_t width, int16_t height, uint32_t ext_style = 0) {
  DialogItem item;
  item.id = id;
  item.window_class = NameOrOrdinal::Ordinal(window_class);
  item.title = NameOrOrdinal::Name(std::move(title));
  item.style = style;
  item.ext_style = ext_style;
  item.x = x, item.y = y, item.width = width, item.height = height;
  return item;
}

DialogTemplate MainDialog() {
  DialogTemplate dialog;
  dialog.style = kWsCaption | kWsSysMenu | kWsMinimizeBox | kDsModalFrame | kWsClipChildren |
                 kWsClipSiblings | kDsSetFont;
  dialog.ext_style = kWsExAppWindow;
  dialog.width = 528;
  dialog.height = 49;
  dialog.title = u" Zendry Converter Lite";
  dialog.font = DialogFont{};
  DialogItem progress = Item(kProgressBar, 0, u"", kWsChild | kPbsSmooth, 72, 35, 400, 9);
  progress.window_class = NameOrOrdinal::Name(kProgressBarClassName);
  dialog.items = {
      Item(kNoControlId, kStaticClass, u"&Source file:", kControl, 2, 3, 64, 8),
      Item(kSourceEdit, kEditClass, u"", kPathField | kEsReadOnly, 72, 2, 400, 12,
           kWsExAcceptFiles),
      Item(kBrowseSourceButton, kButtonClass, u"Browse", kControl | kWsTabStop, 475, 1, 52, 14),
      Item(kNoControlId, kStaticClass, u"&Destination PDF file:", kControl, 2, 19, 70, 8),
      Item(kDestinationEdit, kEditClass, u"", kPathField, 72, 17, 400, 12, kWsExAcceptFiles),
      Item(kBrowseDestinationButton, kButtonClass, u"Browse", kControl | kWsTabStop, 475, 16, 52,
           14),
      Item(kConvertButton, kButtonClass, u"Convert", kControl | kWsTabStop, 1, 33, 52, 14),
      progress,
      Item(kWebLink, kStaticClass, Utf8ToUtf16(kMakerWebSiteName), kControl, 73, 35, 86, 8),
  };
  return dialog;
}

}  // namespace

std::vector<uint8_t> BuiltInDialogTemplate(uint32_t id) {
  std::vector<uint8_t> bytes;
  // The result needs no check: nine items are far below kMaxDialogItems, and a refusal would leave
  // bytes empty as well.
  if (id == kMainDialog) WriteDialogTemplate(MainDialog(), &bytes);
  return bytes;
}

}  // namespace zendry
