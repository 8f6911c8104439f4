// tunersetup: installs (or, started with /u, removes) the FM radio adapter's
// software from the media folder it is started from.

#include <QApplication>

#include "platform/progman/progman_service.h"
#include "setup/visuals/backform.h"
#include "setup/wizard/application.h"
#include "setup/wizard/run_setup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Program Manager, which the wizard's groups are sent to, lives in this
    // process and keeps them as the desktop's menus.
    platform::progman::register_progman_service();
    tunersetup::Application().SetTitle(tunersetup::ApplicationTitle);
    TBackForm form;
    tunersetup::Application().SetMainForm(&form);
    form.SetOnRunSetup([] { tunersetup::Guarded([] { tunersetup::RunSetup(); }); });
    form.show();
    return app.exec();
}
