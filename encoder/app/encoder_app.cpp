#include "encoder/app/encoder_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/app/main_dialog.h"
#include "encoder/app/message_box.h"
#include "encoder/app/quick_setup_dialog.h"
#include "encoder/app/resources.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"
#include "platform/wintree/wintree.h"

namespace sornavi {

namespace {
constexpr int kIconSize = 32;

QString text(const char* s) {
    return QString::fromUtf8(s);
}

// Ends the process at once: the flow that asks for it has nothing left to
// save (the record is written through), and no window may appear any more.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The folder as the rest of the system will see it: a relative one is taken
// from the current folder, as any file call would take it, so the record,
// the entries and the removal never depend on where a later start runs.
QString resolved_folder(const QString& folder) {
    if (folder.isEmpty()) return folder;
    return QDir::cleanPath(QDir::current().absoluteFilePath(folder));
}
}  // namespace

EncoderApp::EncoderApp(QString command_line) : command_line_(std::move(command_line)) {}

EncoderApp::~EncoderApp() = default;

QString EncoderApp::command_line_from(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args.join(QLatin1Char(' '));
}

QString EncoderApp::default_windows_dir() {
    return platform::wintree::native_windows_directory();
}

bool EncoderApp::wants_uninstall() const {
    // Exactly, case-sensitively, nothing trimmed.
    return command_line_ == QLatin1String(kUninstallCommand);
}

bool EncoderApp::start() {
    // The toolkit's own style gives the controls their look; nothing to switch on.
    windows_dir_ = default_windows_dir();
    layout_ = InstallLayout::from_environment();
    profile_ = std::make_unique<platform::SettingsStore>(QString::fromUtf8(kOrganisation),
                                                         QString::fromUtf8(kAppName));
    if (!ensure_installed()) return false;
    if (wants_uninstall()) uninstall();
    return true;
}

int EncoderApp::run() {
    if (qApp) qApp->setWindowIcon(app_icon());
    if (!start()) return 0;
    MainDialog dialog;
    main_window_ = &dialog;
    dialog.exec();
    main_window_ = nullptr;
    return 0;
}

bool EncoderApp::ensure_installed() {
    switch (check_installed_version()) {
        case InstallCheck::Installed:
            install_path_ = profile_->read_string(text(kRecordInstallPath));
            return true;
        case InstallCheck::Refused:
            return false;
        case InstallCheck::NotInstalled:
            break;
    }
    QuickSetupDialog setup(layout_.preset_install_path());
    if (setup.exec() != QDialog::Accepted) {
        message_box(nullptr, text(kMustInstall));
        return false;
    }
    install_path_ = resolved_folder(setup.folder());
    write_install_record();
    install_files();
    return true;
}

EncoderApp::InstallCheck EncoderApp::check_installed_version() {
    const QString version = profile_->read_string(text(kRecordVersion));
    const char* question = nullptr;
    switch (record_state(
        version, version.isEmpty() ? QString() : profile_->read_string(text(kRecordBuild)))) {
        case RecordState::ThisBuild:
            return InstallCheck::Installed;
        case RecordState::NotRecorded:
            return InstallCheck::NotInstalled;
        case RecordState::OtherBuild:
            question = kAnotherBuild;
            break;
        case RecordState::OtherVersion:
            question = kAnotherVersion;
            break;
    }
    if (message_box(nullptr, text(question), platform::MessageButtons::OkCancel))
        return InstallCheck::NotInstalled;
    message_box(nullptr, text(kRunProperExe));
    return InstallCheck::Refused;
}

void EncoderApp::write_install_record() {
    profile_->write_string(text(kRecordVersion), text(kVersionWord));
    profile_->write_string(text(kRecordBuild), text(kBuildNumber));
    profile_->write_string(text(kRecordInstallPath), install_path_);
}

void EncoderApp::install_files() {
    create_menu_folder(layout_);

    const QString program = InstallLayout::program_file(install_path_);
    const QString icon = InstallLayout::icon_file(install_path_);
    // An empty folder text names no folder; the root is not the place to put the files.
    if (!install_path_.isEmpty()) {
        // The per-user program folder is missing on many systems, unlike the
        // program folder the preset once named, which every system had.
        if (QFileInfo(install_path_).absolutePath() == layout_.program_folder())
            QDir().mkpath(layout_.program_folder());
        // Only the last level: a mistyped folder does not grow a tree of folders.
        QDir().mkdir(install_path_);
        // The running program itself, wherever it was started from.
        copy_program(QCoreApplication::applicationFilePath(), program);
        // And the decoding module beside it, without which the installed
        // copy could read WAV and AIFF files only.
        const QString module = InstallLayout::decoding_module_file(
            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
        if (QFileInfo::exists(module))
            copy_program(module, InstallLayout::decoding_module_file(install_path_));
        app_icon().pixmap(kIconSize, kIconSize).toImage().save(icon, "PNG");
    }

    ShortcutSpec spec;
    spec.target = program;
    spec.icon_path = icon;
    spec.icon_index = 0;
    spec.description = text(kProgramShortcutName);
    spec.flags = ShortcutSpec::kDescription | ShortcutSpec::kIcon;
    create_shell_shortcut(layout_.program_entry(), spec);

    spec.flags = ShortcutSpec::kArguments;
    spec.arguments = text(kUninstallCommand);
    create_shell_shortcut(layout_.uninstall_entry(), spec);

    if (!create_web_shortcut(layout_.web_page_entry(), text(kWebPageAddress)))
        message_box(nullptr, text(kCouldNotSaveUrl));
}

void EncoderApp::uninstall() {
    if (!message_box(nullptr, text(kReallyUninstall), platform::MessageButtons::OkCancel)) return;
    profile_->write_string(text(kRecordVersion), QString());
    remove_menu_entries(layout_);
    if (message_box(nullptr, format_text(kRemoveInstallPath, {install_path_}),
                    platform::MessageButtons::OkCancel)) {
        // The folder comes from a settings file anyone can edit: never hand the
        // removal command a folder whose loss would be a disaster.
        if (const auto refusal = removal_refusal(install_path_, layout_.home())) {
            std::fprintf(stderr, "Sornavi: not removing \"%s\": %s\n",
                         install_path_.toLocal8Bit().constData(), refusal->toUtf8().constData());
        } else {
            exec_removal_command(install_path_);
            const int error = errno;
            std::fprintf(stderr, "Sornavi: cannot start rm: %s\n", std::strerror(error));
        }
    }
    end_process(1);
}

}  // namespace sornavi
