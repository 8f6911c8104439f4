#include "platform/settings/settings_store.h"

#include <QDir>

#include "platform/environment/base_dirs.h"

namespace platform {

namespace {
// QSettings works out the user's config folder once per process; taking the
// folder from the environment for each store keeps every store (and every
// test's temporary home) pointed at the folder that is current when it is made.
QString config_home() {
    return environment::config_home();
}
}  // namespace

SettingsStore::SettingsStore(const QString& organisation, const QString& application,
                             const QString& key_path)
    : group_(QString(key_path).replace(QLatin1Char('\\'), QLatin1Char('/'))),
      settings_(
          std::make_unique<QSettings>(config_home() + QLatin1Char('/') + organisation +
                                          QLatin1Char('/') + application + QStringLiteral(".conf"),
                                      // The native format of QSettings on Linux is this INI format.
                                      QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::file_path() const {
    return settings_->fileName();
}

QString SettingsStore::qualified(const QString& name) const {
    return group_.isEmpty() ? name : group_ + QLatin1Char('/') + name;
}

QString SettingsStore::read_string(const QString& name) const {
    // Another process (or another store) may have written since this one was made.
    settings_->sync();
    return settings_->value(qualified(name), QString()).toString();
}

bool SettingsStore::write_string(const QString& name, const QString& value) {
    settings_->setValue(qualified(name), value);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace platform
