// The window, dialog and control style bits that dialog templates carry, by
// the values the template format gives them. Only the bits our own dialogs
// use or the desktop dialog maps onto its widgets are named here.
#pragma once

#include <cstdint>

namespace zendry {

// Window styles.
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsDisabled = 0x08000000;
inline constexpr uint32_t kWsClipSiblings = 0x04000000;
inline constexpr uint32_t kWsClipChildren = 0x02000000;
inline constexpr uint32_t kWsCaption = 0x00C00000;
inline constexpr uint32_t kWsBorder = 0x00800000;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
// One bit, two meanings: a control that starts a group, a window with a minimise box.
inline constexpr uint32_t kWsGroup = 0x00020000;
inline constexpr uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr uint32_t kWsTabStop = 0x00010000;

// Extended window styles.
inline constexpr uint32_t kWsExAcceptFiles = 0x00000010;
inline constexpr uint32_t kWsExAppWindow = 0x00040000;

// Dialog styles.
inline constexpr uint32_t kDsModalFrame = 0x00000080;
inline constexpr uint32_t kDsSetFont = 0x00000040;

// Control styles.
inline constexpr uint32_t kEsAutoHScroll = 0x00000080;
inline constexpr uint32_t kEsReadOnly = 0x00000800;
inline constexpr uint32_t kPbsSmooth = 0x00000001;

// Ordinals of the predefined control classes.
inline constexpr uint16_t kButtonClass = 0x0080;
inline constexpr uint16_t kEditClass = 0x0081;
inline constexpr uint16_t kStaticClass = 0x0082;
inline constexpr uint16_t kListBoxClass = 0x0083;
inline constexpr uint16_t kScrollBarClass = 0x0084;
inline constexpr uint16_t kComboBoxClass = 0x0085;

// The progress bar is no predefined class: templates name it.
inline constexpr char16_t kProgressBarClassName[] = u"msctls_progress32";

}  // namespace zendry
