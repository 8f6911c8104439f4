#pragma once

// The per-user folders named by environment variables. Every one follows the
// rule the XDG base directory specification gives its variables: only an
// absolute path counts; an unset, empty or relative value is ignored and the
// default below the home folder is used instead.

#include <QString>
#include <optional>

namespace platform::environment {

// The folder the variable names (cleaned of "//", "." and a trailing "/"),
// or nothing when the variable does not name an absolute path.
std::optional<QString> absolute_folder(const char* variable);

// $XDG_CONFIG_HOME, or ~/.config.
QString config_home();
// $XDG_DATA_HOME, or ~/.local/share.
QString data_home();
// $WINEPREFIX, or ~/.wine.
QString wine_prefix();

}  // namespace platform::environment
