#include "app/resources/startup_resources.h"

#include "app/resources/data_files.h"
#include "app/resources/settings_file.h"

namespace zendry {

bool LoadStartupResources(const std::vector<std::string>& folders, ResourceFile* resources) {
  SettingsFile settings;
  const std::string settings_path = FindDataFile(folders, kSettingsFileName);
  if (!settings_path.empty()) settings.Load(settings_path);
  // An empty path fails to load too, which drops what an earlier load held.
  if (!resources->Load(FindDataFile(folders, kResourceFileName))) return false;
  return resources->SelectLanguage(settings.Language());
}

}  // namespace zendry
