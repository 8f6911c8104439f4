#pragma once

// A program's per-user registry key, kept as a settings file.

#include <QSettings>
#include <QString>
#include <memory>

namespace platform {

// A program's per-user key HKEY_CURRENT_USER\Software\<organisation>\<application>
// kept as a QSettings file in the native format:
//   $XDG_CONFIG_HOME/<organisation>/<application>.conf (XDG_CONFIG_HOME defaults to ~/.config)
// Values of a sub-key (key_path "A\B") live in the group "A/B" of the same file.
// String values only; a missing value reads as the empty string.
//
//   platform::SettingsStore profile("Tessivane", "Sornavi");
//   if (profile.read_string("VERSION").isEmpty()) profile.write_string("VERSION", "BETA");
class SettingsStore {
  public:
    SettingsStore(const QString& organisation, const QString& application,
                  const QString& key_path = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The file behind the key. The environment is read when the store is made.
    QString file_path() const;

    QString read_string(const QString& name) const;
    // Writes through to the file at once; false when it could not be written.
    bool write_string(const QString& name, const QString& value);

  private:
    QString qualified(const QString& name) const;

    QString group_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace platform
