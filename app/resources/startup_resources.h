// Start-up's reading of the settings and resource files.
#pragma once

#include <string>
#include <vector>

#include "app/resources/resource_file.h"

namespace zendry {

// Loads the settings file and the resource file, each from the first of
// folders that holds it (data_files.h), and selects the language the
// settings name. True when a language was selected. Any failure leaves
// *resources without a document or without a language, so that the built-in
// resources stand; start-up goes on either way.
bool LoadStartupResources(const std::vector<std::string>& folders, ResourceFile* resources);

}  // namespace zendry
