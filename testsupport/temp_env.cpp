/*
 * Changes environment variables for a test and puts the earlier values back, builds a home folder
 * whose variables point into it, and reads and writes whole files.
 */
#include "testsupport/temp_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace testsupport {

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const char* name) {
    // Only the value before the first change is kept, so setting a name twice still restores the
    // original. An unset variable is stored as nullopt and unset again.
    if (saved_.count(name)) return;
    if (qEnvironmentVariableIsSet(name))
        saved_[name] = qgetenv(name);
    else
        saved_[name] = std::nullopt;
}

void ScopedEnv::set(const char* name, const QString& value) {
    remember(name);
    qputenv(name, value.toLocal8Bit());
}

void ScopedEnv::unset(const char* name) {
    remember(name);
    qunsetenv(name);
}

// The folders are made before the variables point to them; .cache is only named, not created.
TempHome::TempHome() {
    QDir().mkpath(home());
    QDir().mkpath(config_home());
    QDir().mkpath(data_home());
    QDir().mkpath(wine_prefix() + "/drive_c");
    env_.set("HOME", home());
    env_.set("XDG_CONFIG_HOME", config_home());
    env_.set("XDG_DATA_HOME", data_home());
    env_.set("XDG_CACHE_HOME", home() + "/.cache");
    env_.set("WINEPREFIX", wine_prefix());
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // An unreadable file gives the same empty result as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString source_dir() {
    return qEnvironmentVariable("TESTDATA_SOURCE_DIR");
}

QByteArray fixture(const char* name) {
    const QByteArray bytes = read_file(source_dir() + "/testdata/" + name);
    // EXPECT records a missing or empty fixture but lets the test go on with the empty bytes.
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}

}  // namespace testsupport
