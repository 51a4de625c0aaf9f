#include "app/main/settings_handover.h"

#include <filesystem>
#include <optional>

#include "params/settings_file.h"
#include "platform/dialogs.h"
#include "platform/utf8.h"

namespace velsa::app {

bool readSettingsFromFile(params::ParameterList& list, const void* owner, const std::string& directory,
                          std::string* chosen) {
    const platform::FileRequest request{kSettingsFileFilter, kSettingsFileExtension, directory};
    const std::optional<std::string> path = platform::dialogs().openFile(request, owner);
    if (!path)
        return false;
    if (chosen)
        *chosen = *path;
    std::string text;
    const params::FileStatus status = params::readSettingsFile(platform::pathFromUtf8(*path), text);
    if (!status) {
        platform::dialogs().show("Не удалось прочитать файл «" + *path + "»: " + status.reason, "Ошибка",
                                 platform::Buttons::Ok, owner);
        return false;
    }
    list.parseSettingsText(text);
    return true;
}

} // namespace velsa::app
