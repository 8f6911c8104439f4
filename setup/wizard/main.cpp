// tunersetup: installs (or, started with /u, removes) the FM radio adapter's
// software from the media folder it is started from; with /s it does so
// without any window.

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "platform/progman/progman_service.h"
#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/silent_setup.h"
#include "setup/engine/switches.h"
#include "setup/forms/application.h"
#include "setup/visuals/backform.h"
#include "setup/wizard/run_setup.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// A silent run: no display is needed, so no widget may be made.
int RunSilent(int argc, char** argv, const tunersetup::TSwitches& Switches) {
    using namespace tunersetup;
    if (!Switches.Error.isEmpty()) {
        std::fprintf(stderr, "tunersetup: %s\n", Switches.Error.toLocal8Bit().constData());
        return ExitCode::BadArguments;
    }
    QCoreApplication app(argc, argv);
    if (!Switches.LogFile.isEmpty() && !InstallLog().Open(Switches.LogFile)) {
        std::fprintf(stderr, "tunersetup: cannot write the log file %s\n",
                     Switches.LogFile.toLocal8Bit().constData());
        return ExitCode::BadArguments;
    }
    InstallLog().SetEchoMessages(true);
    platform::progman::register_progman_service();
    const int code = RunSilentSetup(Switches, SetupDir());
    InstallLog().Write(QStringLiteral("end: exit code %1").arg(code));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const tunersetup::TSwitches switches = tunersetup::ParseSwitches(Arguments(argc, argv));
    if (switches.Silent) return RunSilent(argc, argv, switches);

    QApplication app(argc, argv);
    // The wizard keeps the command line it always had: a log is kept only
    // when asked for, and one that cannot be written is no reason to stop.
    if (switches.Error.isEmpty() && !switches.LogFile.isEmpty() &&
        !tunersetup::InstallLog().Open(switches.LogFile))
        std::fprintf(stderr, "tunersetup: cannot write the log file %s\n",
                     switches.LogFile.toLocal8Bit().constData());
    // Program Manager, which the wizard's groups are sent to, lives in this
    // process and keeps them as the desktop's menus.
    platform::progman::register_progman_service();
    tunersetup::Application().SetTitle(tunersetup::ApplicationTitle);
    tunersetup::visuals::TBackForm form;
    tunersetup::Application().SetMainForm(&form);
    form.SetOnRunSetup([] { tunersetup::Guarded([] { tunersetup::RunSetup(); }); });
    form.show();
    const int code = app.exec();
    tunersetup::InstallLog().Write(QStringLiteral("end: exit code %1").arg(code));
    return code;
}
