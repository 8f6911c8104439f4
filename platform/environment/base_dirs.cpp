/*
 * Resolves per-user folders from environment variables, falling back to a fixed path below the
 * home folder.
 */
#include "platform/environment/base_dirs.h"

#include <QDir>

namespace platform::environment {

namespace {

// The suffix is appended directly to the home path, so below_home must begin with a slash.
QString folder_or(const char* variable, const char* below_home) {
    if (auto folder = absolute_folder(variable)) return *folder;
    return QDir::cleanPath(QDir::homePath() + QLatin1String(below_home));
}

}  // namespace

std::optional<QString> absolute_folder(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    // An unset variable reads as an empty string, which is not absolute either.
    if (!QDir::isAbsolutePath(value)) return std::nullopt;
    return QDir::cleanPath(value);
}

QString config_home() {
    return folder_or("XDG_CONFIG_HOME", "/.config");
}

QString data_home() {
    return folder_or("XDG_DATA_HOME", "/.local/share");
}

QString wine_prefix() {
    return folder_or("WINEPREFIX", "/.wine");
}

}  // namespace platform::environment
