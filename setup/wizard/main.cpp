// tunersetup: installs (or, started with /u, removes) the FM radio adapter's
// software from the media folder it is started from.

#include <QApplication>

#include "setup/visuals/backform.h"
#include "setup/wizard/application.h"
#include "setup/wizard/run_setup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tunersetup::Application().SetTitle(tunersetup::ApplicationTitle);
    TBackForm form;
    tunersetup::Application().SetMainForm(&form);
    form.SetOnRunSetup([] { tunersetup::Guarded([] { tunersetup::RunSetup(); }); });
    form.show();
    return app.exec();
}
