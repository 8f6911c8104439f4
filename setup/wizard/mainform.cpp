#include "setup/wizard/mainform.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>

#include "platform/shellopen/shellopen.h"
#include "setup/engine/message_pump.h"
#include "setup/engine/radio_ini.h"
#include "setup/engine/setup_list.h"
#include "setup/engine/strings.h"
#include "setup/forms/application.h"
#include "setup/forms/message_dlg.h"
#include "setup/wizard/load_captions.h"

namespace tunersetup {

void TMainForm::ConnectEvents() {
    const auto on = [](auto Handler) { return [Handler] { Guarded(Handler); }; };
    connect(BackBtn, &QPushButton::clicked, this, on([this] { BackBtnClick(); }));
    connect(NextBtn, &QPushButton::clicked, this, on([this] { NextBtnClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, on([this] { CancelBtnClick(); }));
    connect(Timer1, &QTimer::timeout, this, on([this] { Timer1Timer(); }));
    // A radio button's click event also comes when the arrow keys select it.
    connect(DefaultDir, &QRadioButton::toggled, this, [this](bool On) {
        if (On) Guarded([this] { DefaultDirClick(); });
    });
    connect(OtherDir, &QRadioButton::toggled, this, [this](bool On) {
        if (On) Guarded([this] { OtherDirClick(); });
    });
    connect(CustomDir, &QLineEdit::textChanged, this, on([this] { CustomDirChange(); }));
    CustomDir->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CustomDir && event->type() == QEvent::FocusIn)
        Guarded([this] { CustomDirEnter(); });
    return TForm::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
    using namespace SetupListKeys;
    // The setup list, kept when its disk leaves the drive: the later disks, the groups and
    // radio.ini still need it.
    SetupList = std::make_unique<platform::TIniFile>(SetupListPath(SetupDir), true);
    // The caption Cancel takes once the setup is finished.
    FinishCaption = LoadStr(Str::Finish);
    // The old log goes, and the startup flag is read: whether an earlier
    // setup put the program in the Startup group.
    FRun.Start();
    // A short wait with events handled, then the step recorded as none yet.
    Delay(100);
    InstallStepRecording(0);
    // The product's names from the list.
    ProgramName = SetupList->ReadString(General, Program, QString());
    CompanyName = SetupList->ReadString(General, Company, QString());
    VersionText = SetupList->ReadString(General, Version, QString());
    CopyrightText = SetupList->ReadString(General, CopyRight, QString());
    GroupName = SetupList->ReadString(General, PMGroup, QString());
    // The captions from the string table; the title names the product and
    // its version, and captions every message box.
    LoadCaptions(*this, 0);
    const QString title = FormatStr(windowTitle(), {ProgramName}) + u'<' + VersionText + u'>';
    setWindowTitle(title);
    Application().SetTitle(title);
    // The texts that name the product and its group.
    for (QLabel* l : {Label1, Label3, Label5, Label7})
        l->setText(FormatStr(l->text(), {ProgramName}));
    Label2->setText(FormatStr(Label2->text(), {ProgramName, ProgramName}));
    Label12->setText(FormatStr(Label12->text(), {ProgramName, GroupName}));
    // The first page has nothing to go back to.
    BackBtn->setEnabled(false);
    NextBtn->setEnabled(true);
    CancelBtn->setEnabled(true);
    // In uninstall mode the two buttons sit under the picture panel.
    if (UninstallMode) {
        CurrentPage = pgUninstallPage;
        BackBtn->hide();
        Label16->hide();
        Label25->hide();
        NextBtn->move(MainNoteBook->x() + Panel6->x(), NextBtn->y());
        CancelBtn->move(MainNoteBook->x() + Panel6->x() + Panel6->width() - CancelBtn->width(),
                        CancelBtn->y());
    }
    ShowPage(CurrentPage);
    // The default target folder from the list.
    DefaultDir->setText(ReadDefaultDir(*SetupList));
    TargetDir = DefaultDir->text();
    // An uninstall removes the set from where it was installed.
    if (UninstallMode) {
        const QString installed = ReadInstalledDir(*RadioINI);
        if (!installed.isEmpty()) TargetDir = installed;
    }
    CustomDir->hide();
    // The logo, the step pictures and each picture panel in its picture's
    // corner colour; a logo that cannot be loaded ends the start-up work here.
    LoadLogo();
    LoadStepPictures();
    const std::pair<TPanel*, TImage*> panels[] = {
        {Panel1, ImageDsp}, {Panel2, Image2}, {Panel3, Image3}, {Panel4, Image4}, {Panel5, Image5}};
    for (const auto& [panel, image] : panels) {
        if (!image->Picture().isNull()) panel->SetColor(FromQColor(image->Picture().pixel(0, 0)));
    }
}

void TMainForm::ShowPage(int Page) {
    MainNoteBook->setCurrentIndex(Page);
}

void TMainForm::InstallStepRecording(int Step) {
    FRun.RecordStep(Step);
}

// --- the setup run's face ---------------------------------------------------

const platform::TIniFile& TMainForm::PassSetupList() const {
    return *SetupList;
}

QString TMainForm::PassSetupDir() const {
    return SetupDir;
}

QString TMainForm::PassTargetDir() const {
    return TargetDir;
}

bool TMainForm::PassUninstallMode() const {
    return UninstallMode;
}

void TMainForm::SetPassSetupDir(const QString& Dir) {
    SetupDir = Dir;
}

QStringList TMainForm::PassDiskFolders() const {
    return DiskFolders;
}

QString TMainForm::PassInstallDir() const {
    return InstallDir;
}

void TMainForm::SetPassInstallDir(const QString& Dir) {
    InstallDir = Dir;
}

bool TMainForm::PassStartupFlag() const {
    return StartupFlag;
}

void TMainForm::SetPassStartupFlag(bool Flag) {
    StartupFlag = Flag;
}

bool TMainForm::StartupChosen() const {
    return StartUpCheck->isChecked();
}

void TMainForm::ShowFile(const QString& Source, const QString& Destination) {
    SourceFile->setText(Source);
    DestinationFile->setText(Destination);
}

void TMainForm::SetGaugeMax(int Max) {
    Gauge1->SetMaxValue(Max);
}

void TMainForm::SetGaugeProgress(int Progress) {
    Gauge1->SetProgress(Progress);
}

void TMainForm::StepGauge() {
    Gauge1->AddProgress(1);
}

bool TMainForm::AskForDisk(const QString& Prompt) {
    return MessageDlg(this, Prompt, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOKCancel) !=
           platform::MessageResult::Cancel;
}

bool TMainForm::AskToGoOn(const QString& Message) {
    return MessageDlg(this, Message, TMsgDlgType::mtError, TMsgDlgButtons::mbYesNo) ==
           platform::MessageResult::Yes;
}

void TMainForm::NotRemoved(const QString& Name, const QString& Reason) {
    FNotRemoved << Name + QStringLiteral(": ") + Reason;
}

TProfile& TMainForm::RunRadioIni() {
    return *RadioINI;
}

int TMainForm::RunRcaInput() const {
    return RcaInput;
}

bool TMainForm::RunVolumeIndicatorFlag() const {
    return VolumeIndicatorFlag;
}

void TMainForm::OpenAutoRun(const QString& AutoRun) {
    platform::shellopen::shell_open(Application().MainForm(), AutoRun, TargetDir);
}

// ------------------------------------------------------------------------------

void TMainForm::NextBtnClick() {
    // The files are in place and the Finish page is a moment away: Next goes
    // there at once instead of running the pass a second time.
    if (FFilesInstalled) {
        if (Timer1->isActive()) Timer1Timer();
        return;
    }
    switch (CurrentPage) {
        case pgHardWare1:
            RcaInput = RadioButton1->isChecked() ? 0 : 1;
            break;
        case pgProgramLocation:
            if (!FRun.MakeTargetDir()) {
                MessageDlg(this, LoadStr(Str::CannotCreateTarget), TMsgDlgType::mtInformation,
                           TMsgDlgButtons::mbOK);
                return;
            }
            NextBtn->setText(LoadStr(Str::Install));
            break;
        case pgReady:
            ShowPage(pgPercent);
            NextBtn->setEnabled(false);
            CancelBtn->setEnabled(false);
            BackBtn->setEnabled(false);
            update();
            try {
                FRun.InstallFiles();
            } catch (...) {
                // The pass stopped on an error the user did not pass over, or
                // on a group error: Cancel stays as the way out.
                CancelBtn->setEnabled(true);
                throw;
            }
            FFilesInstalled = true;
            CancelBtn->setEnabled(false);
            BackBtn->setEnabled(true);
            NextBtn->setEnabled(true);
            Timer1->start();
            return;
        case pgUninstallPage:
            // The pass handles events while it works: a second Next would
            // start a pass inside this one, and Cancel would free the setup
            // list under it.
            NextBtn->setEnabled(false);
            CancelBtn->setEnabled(false);
            FNotRemoved.clear();
            try {
                FRun.InstallFiles();
            } catch (...) {
                // A group error: Next can try again, Cancel leaves.
                NextBtn->setEnabled(true);
                CancelBtn->setEnabled(true);
                throw;
            }
            // What stays is said, and the finish claims no success.
            if (!FNotRemoved.isEmpty())
                MessageDlg(this,
                           QStringLiteral("The uninstall is incomplete: %1 file(s) could not be "
                                          "removed.\n%2")
                               .arg(FNotRemoved.size())
                               .arg(FNotRemoved.join(u'\n')),
                           TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
            CancelBtn->setEnabled(true);
            NextBtn->setEnabled(false);
            Timer1->start();
            break;
        default:
            break;
    }
    if (CurrentPage < pgUninstallPage) {
        ++CurrentPage;
        ShowPage(CurrentPage);
    }
    if (CurrentPage == pgFinish) NextBtn->setEnabled(false);
    if (CurrentPage != pgWelcome) BackBtn->setEnabled(true);
}

void TMainForm::BackBtnClick() {
    // In the second after the pass this goes back like any Back; the timer
    // still leads to the Finish page, and Next still goes there at once.
    if (CurrentPage == pgReady) NextBtn->setText(LoadStr(Str::Next));
    if (CurrentPage > pgWelcome) {
        --CurrentPage;
        ShowPage(CurrentPage);
    }
    if (CurrentPage == pgWelcome) BackBtn->setEnabled(false);
    if (CurrentPage != pgFinish) NextBtn->setEnabled(true);
}

void TMainForm::Timer1Timer() {
    Timer1->stop();
    if (!UninstallMode) {
        CurrentPage = pgFinish;
        ShowPage(CurrentPage);
        BackBtn->show();
        BackBtn->setEnabled(false);
    } else {
        BackBtn->hide();
        Label16->show();
        Label25->setVisible(FNotRemoved.isEmpty());
    }
    NextBtn->setEnabled(false);
    CancelBtn->setEnabled(true);
    CancelBtn->setText(FinishCaption);
    repaint();
    SetupFinished = true;
    activateWindow();
}

void TMainForm::DefaultDirClick() {
    CustomDir->hide();
    TargetDir = DefaultDir->text();
}

void TMainForm::OtherDirClick() {
    CustomDir->show();
    CustomDir->setFocus();
    TargetDir = CustomDir->text();
}

void TMainForm::CustomDirChange() {
    TargetDir = CustomDir->text();
}

void TMainForm::CustomDirEnter() {
    TargetDir = CustomDir->text();
}

void TMainForm::CancelBtnClick() {
    if (!SetupFinished) {
        if (MessageDlg(this, LoadStr(Str::ConfirmExit), TMsgDlgType::mtInformation,
                       TMsgDlgButtons::mbYesNo) == platform::MessageResult::Yes) {
            Abandon();
            Close();
        }
        return;
    }
    // The finish entries and the install's record; a record that cannot be
    // written is logged, radio.ini entries that cannot be are also shown,
    // and the wizard finishes all the same.
    TProductNames names;
    if (!FRun.FinishEntries(&names) && !names.Failure.isEmpty())
        MessageDlg(this, names.Failure, TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
    ProgramName = names.ProgramName;
    VersionText = names.VersionText;
    CompanyName = names.CompanyName;
    CopyrightText = names.CopyrightText;
    HttpAddress = names.HttpAddress;
    FRun.OpenAutoRun();
    Close();
}

void TMainForm::FormClose() {
    Timer1->stop();
    SetupList.reset();
}

void TMainForm::Close() {
    if (FClosed) return;
    FClosed = true;
    FormClose();
    done(QDialog::Rejected);
}

// Centred on the screen, not over the form behind it.
void TMainForm::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    if (event->spontaneous()) return;
    if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

// Like the window it copies, the wizard has no close box: it ends through
// its Cancel or Finish button only.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (FClosed) {
        TForm::closeEvent(event);
        return;
    }
    event->ignore();
}

// Escape is no shortcut for Cancel here.
void TMainForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    TForm::keyPressEvent(event);
}

}  // namespace tunersetup
