#include "encoder/app/encoder_app.h"

#include <QApplication>
#include <QDir>

#include "encoder/app/main_dialog.h"
#include "encoder/app/resources.h"
#include "encoder/app/texts.h"

namespace sornavi {

EncoderApp::EncoderApp(QString command_line) : command_line_(std::move(command_line)) {}

EncoderApp::~EncoderApp() = default;

QString EncoderApp::command_line_from(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args.join(QLatin1Char(' '));
}

QString EncoderApp::default_windows_dir() {
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty()) prefix = QDir::homePath() + QStringLiteral("/.wine");
    return QDir::cleanPath(prefix + QStringLiteral("/drive_c/windows"));
}

bool EncoderApp::wants_uninstall() const {
    // Exactly, case-sensitively, nothing trimmed.
    return command_line_ == QLatin1String(kUninstallCommand);
}

bool EncoderApp::start() {
    // The toolkit's own style gives the controls their look; nothing to switch on.
    windows_dir_ = default_windows_dir();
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
    return true;
}

void EncoderApp::uninstall() {}

}  // namespace sornavi
