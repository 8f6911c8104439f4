#pragma once

// Sornavi's application object: the start (the installation step, the
// uninstall flow) and then the main window.

#include <QString>
#include <memory>

#include "encoder/app/installation.h"
#include "platform/settings/settings_store.h"

namespace sornavi {

class MainDialog;

// The application object: runs the start sequence once, then the main window
// as a modal dialog; the program ends when that window closes.
//
//   sornavi::EncoderApp app(sornavi::EncoderApp::command_line_from(argc, argv));
//   return app.run();
class EncoderApp {
  public:
    explicit EncoderApp(QString command_line);
    virtual ~EncoderApp();
    EncoderApp(const EncoderApp&) = delete;
    EncoderApp& operator=(const EncoderApp&) = delete;

    // The command line after the program name, as the user gave it: the
    // arguments joined by single blanks, nothing trimmed or unquoted.
    static QString command_line_from(int argc, const char* const* argv);
    // The Windows directory of the Windows file tree (platform/wintree), as a
    // native path.
    static QString default_windows_dir();

    // The start sequence up to the main window. False: the program ends
    // without opening it.
    bool start();
    // start(), then the main window until it closes. Returns the exit code.
    int run();

    // What a start found in the installation record.
    enum class InstallCheck {
        Installed,     // this version and build are recorded
        NotInstalled,  // nothing recorded, or the user agreed to install over it
        Refused,       // the user kept the other installation: the program ends
    };

    // The installation step. Decides whether the start may go on and sets
    // install_path() when it does: from the record when this version and
    // build are installed, otherwise from the quick setup, after which the
    // record is written and the files are installed.
    virtual bool ensure_installed();
    // Compares the record with this version and build and asks, when another
    // one is recorded, whether to install over it.
    InstallCheck check_installed_version();
    // VERSION, BUILD and INSTALLPATH, in this order.
    void write_install_record();
    // The menu folder, the installation folder, the program copy with its
    // icon and the three menu entries. Nothing is reported but a web page
    // entry that cannot be written.
    void install_files();
    // The uninstall flow, run when the command line is exactly "UNINSTALL".
    // It returns only when the user keeps the program at the first question;
    // otherwise the process ends: replaced by the command that removes the
    // installation folder, or with exit code 1.
    virtual void uninstall();

    const QString& command_line() const { return command_line_; }
    bool wants_uninstall() const;
    const QString& windows_dir() const { return windows_dir_; }
    const QString& install_path() const { return install_path_; }
    // The per-user key HKEY_CURRENT_USER\Software\Tessivane\Sornavi; null
    // until start() has selected it.
    platform::SettingsStore* profile() const { return profile_.get(); }
    // Set while the main window runs.
    MainDialog* main_window() const { return main_window_; }
    // Where the installation's files go, taken from the environment by start().
    const InstallLayout& layout() const { return layout_; }

  protected:
    QString install_path_;

  private:
    QString command_line_;
    QString windows_dir_;
    std::unique_ptr<platform::SettingsStore> profile_;
    InstallLayout layout_;
    MainDialog* main_window_ = nullptr;
};

}  // namespace sornavi
