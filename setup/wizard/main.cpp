// tunersetup: installs (or, started with /u, removes) the FM radio adapter's
// software from the media folder it is started from; with /s it does so
// without any window.

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <functional>

#include "platform/progman/progman_service.h"
#include "setup/engine/install_journal.h"
#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/silent_setup.h"
#include "setup/engine/switches.h"
#include "setup/forms/application.h"
#include "setup/forms/message_dlg.h"
#include "setup/visuals/backform.h"
#include "setup/wizard/run_setup.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// The log asked for with /log=; false (after a line on standard error) when
// it cannot be written.
bool OpenLog(const tunersetup::TSwitches& Switches) {
    using tunersetup::InstallLog;
    if (Switches.LogFile.isEmpty() || InstallLog().Open(Switches.LogFile)) return true;
    std::fprintf(stderr, "tunersetup: cannot write the log file %s: %s\n",
                 Switches.LogFile.toLocal8Bit().constData(),
                 InstallLog().Error().toLocal8Bit().constData());
    return false;
}

// One run per prefix: the lock is taken first when there is a prefix, then
// an install that a kill or a power cut left half done is undone before this
// run does anything else. Done to go on, or the code to end with after Tell
// has said why. A missing prefix is made, and locked, only once a run has
// found its setup list.
int StartRun(const std::function<void(const QString&)>& Tell) {
    using namespace tunersetup;
    QString why;
    if (const int code = TakeSetupLock(false, &why)) {
        Tell(why);
        return code;
    }
    if (!TInstallJournal::Pending()) return ExitCode::Done;
    const TRecovery recovery = TInstallJournal::RecoverPending();
    InstallLog().Message(QStringLiteral("an unfinished install was rolled back: %1 step(s) undone")
                             .arg(recovery.Undone));
    if (recovery.Stuck.isEmpty()) return ExitCode::Done;
    Tell(QStringLiteral("The journal of an unfinished install cannot be removed (%1). "
                        "Remove it, then start setup again.")
             .arg(recovery.Stuck));
    return ExitCode::JournalStuck;
}

// The end of the run in the log; a log that could not be written turns
// success into failure.
int End(int Code) {
    using namespace tunersetup;
    if (Code == ExitCode::Done && InstallLog().Failed()) Code = ExitCode::Failed;
    InstallLog().Write(QStringLiteral("end: exit code %1").arg(Code));
    return Code;
}

// A silent run: no display is needed, so no widget may be made.
int RunSilent(int argc, char** argv, const tunersetup::TSwitches& Switches) {
    using namespace tunersetup;
    if (!Switches.Error.isEmpty()) {
        std::fprintf(stderr, "tunersetup: %s\n", Switches.Error.toLocal8Bit().constData());
        return ExitCode::BadArguments;
    }
    QCoreApplication app(argc, argv);
    if (!OpenLog(Switches)) return ExitCode::BadArguments;
    InstallLog().SetEchoMessages(true);
    platform::progman::register_progman_service();
    if (Switches.Verify) return End(RunVerify());
    if (const int code = StartRun([](const QString& Text) { InstallLog().Message(Text); }))
        return End(code);
    return End(RunSilentSetup(Switches, SetupDir()));
}

}  // namespace

int main(int argc, char** argv) {
    const tunersetup::TSwitches switches = tunersetup::ParseSwitches(Arguments(argc, argv));
    if (switches.Silent) return RunSilent(argc, argv, switches);

    QApplication app(argc, argv);
    // A log is kept only when asked for; one asked for that cannot be
    // written ends the run before anything is done, as in a silent run.
    if (switches.Error.isEmpty() && !OpenLog(switches)) return tunersetup::ExitCode::BadArguments;
    // Program Manager, which the wizard's groups are sent to, lives in this
    // process and keeps them as the desktop's menus.
    platform::progman::register_progman_service();
    tunersetup::Application().SetTitle(tunersetup::ApplicationTitle);
    if (const int code = StartRun([](const QString& Text) {
            tunersetup::InstallLog().Message(Text);
            tunersetup::MessageDlg(nullptr, Text, tunersetup::TMsgDlgType::mtError,
                                   tunersetup::TMsgDlgButtons::mbOK);
        }))
        return End(code);
    tunersetup::visuals::TBackForm form;
    tunersetup::Application().SetMainForm(&form);
    int code = tunersetup::ExitCode::Done;
    form.SetOnRunSetup(
        [&code] { tunersetup::Guarded([&code] { code = tunersetup::RunSetup(); }); });
    form.show();
    const int ended = app.exec();
    return End(code != tunersetup::ExitCode::Done ? code : ended);
}
