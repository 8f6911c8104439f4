#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Sets environment variables for as long as it lives and puts the old values
// back afterwards (unset ones are unset again).
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    void set(const char* name, const QString& value);
    void unset(const char* name);

  private:
    void remember(const char* name);
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// A fresh temporary home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME
// and WINEPREFIX all point inside one temporary folder that is removed when
// the object goes away.
class TempHome {
  public:
    TempHome();

    QString root() const { return dir_.path(); }
    QString home() const { return dir_.path() + "/home"; }
    QString config_home() const { return home() + "/.config"; }
    QString data_home() const { return home() + "/.local/share"; }
    QString wine_prefix() const { return home() + "/.wine"; }
    // A path inside the temporary folder (nothing is created).
    QString path(const QString& relative) const { return dir_.path() + "/" + relative; }

  private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// Writes bytes to a file, creating missing parent folders. Returns false on failure.
bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// The folder of this test's sources (for testdata/ fixtures).
QString source_dir();

// The bytes of a file in this test's testdata/ folder; a test failure when it
// is missing or empty.
QByteArray fixture(const char* name);

}  // namespace testsupport
