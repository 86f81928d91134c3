// Identifiers of the strings, dialogs and controls that the program and its
// resource file share. A translation in the resource file uses the same ones.
#pragma once

#include <cstdint>

namespace zendry {

// Strings.
inline constexpr uint32_t kWindowTitleString = 202;  // holds one %s: the version
inline constexpr uint32_t kOpenFilterString = 203;   // open-file filter, '|'-separated
inline constexpr uint32_t kSaveFilterString = 204;   // save-file filter, '|'-separated
inline constexpr uint32_t kStopString = 207;
inline constexpr uint32_t kConvertString = 208;
inline constexpr uint32_t kProductNameString = 33544;   // the caption of every message box
inline constexpr uint32_t kCantOpenFileString = 33548;  // followed by the path
inline constexpr uint32_t kOpenErrorCaptionString = 33549;
inline constexpr uint32_t kConversionCompletedString = 33550;

// Dialogs.
inline constexpr uint32_t kMainDialog = 203;

// Controls of the main dialog.
inline constexpr uint32_t kSourceEdit = 1000;
inline constexpr uint32_t kDestinationEdit = 1001;
inline constexpr uint32_t kBrowseSourceButton = 1002;
inline constexpr uint32_t kBrowseDestinationButton = 1003;
inline constexpr uint32_t kProgressBar = 1004;
inline constexpr uint32_t kConvertButton = 1005;
inline constexpr uint32_t kWebLink = 1012;
// Labels: -1 as the resource file writes it, kept to 16 bits by the template.
inline constexpr uint32_t kNoControlId = 0xFFFF;

}  // namespace zendry
