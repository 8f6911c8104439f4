#pragma once

// The setup wizard's form (TMainForm) and its pages.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <memory>

#include "platform/ini/tinifile.h"
#include "setup/engine/setup_run.h"
#include "setup/engine/tprofile.h"
#include "setup/forms/controls.h"
#include "setup/visuals/qelbmp.h"

namespace tunersetup {

// The setup wizard: a notebook of seven pages over a row of three buttons and
// the logo. Install mode walks Welcome, HardWare1, ProgramLocation and Ready,
// runs the file pass on Percent and ends on Finish; uninstall mode shows only
// UninstallPage. The setup run and its file pass see it through their face.
class TMainForm : public TForm, public TSetupRunFace {
    Q_OBJECT
  public:
    enum TPage {
        pgWelcome = 0,
        pgHardWare1 = 1,
        pgProgramLocation = 2,
        pgReady = 3,
        pgPercent = 4,
        pgFinish = 5,
        pgUninstallPage = 6
    };

    // Builds the form and runs FormCreate. ASetupDir is the folder of the
    // setup list, ending in "/".
    TMainForm(QWidget* AOwner, bool AUninstallMode, const QString& ASetupDir);
    ~TMainForm() override;

    // Components, in creation order.
    QFrame* Bevel1;
    TBitBtn* BackBtn;
    TBitBtn* NextBtn;
    TBitBtn* CancelBtn;
    visuals::TQelBmp* logobmp;
    QStackedWidget* MainNoteBook;
    QWidget* Welcome;
    QLabel *Label1, *Label2, *Label3, *Label4;
    TPanel* Panel1;
    TImage* ImageDsp;
    QWidget* HardWare1;
    QLabel *Label19, *Label20, *Label21, *Label22;
    QRadioButton *RadioButton1, *RadioButton2;
    TPanel* Panel7;
    TImage* Image1;
    QWidget* ProgramLocation;
    QLabel *Label6, *Label5, *Label24;
    QRadioButton* DefaultDir;
    QRadioButton* OtherDir;
    QLineEdit* CustomDir;
    QCheckBox* StartUpCheck;
    TPanel* Panel2;
    TImage* Image2;
    QWidget* Ready;
    QLabel *Label7, *Label8, *Label9, *Label11, *Label10;
    TPanel* Panel3;
    TImage* Image3;
    QWidget* Percent;
    QLabel *Label17, *SourceFile, *Label18, *DestinationFile;
    TGauge* Gauge1;
    TPanel* Panel4;
    TImage* Image4;
    QWidget* Finish;
    QLabel *Label13, *Label12, *Label15;
    TPanel* Panel5;
    TImage* Image5;
    QWidget* UninstallPage;
    TPanel* Panel6;
    TImage* Image6;
    QLabel *Label14, *Label25, *Label16;
    QTimer* Timer1;
    TProfile* RadioINI;

    // The run's state.
    int CurrentPage = pgWelcome;
    bool UninstallMode = false;
    bool SetupFinished = false;
    bool StartupFlag = false;
    QString TargetDir;
    QString FinishCaption;
    // The setup list; freed when the wizard closes.
    std::unique_ptr<platform::TIniFile> SetupList;
    QString SetupDir;
    // AddBackslash(TargetDir), set by the file pass; the finish writes the
    // Logo and Splash paths below it.
    QString InstallDir;
    // Further folders to look for disks in (/disks=).
    QStringList DiskFolders;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void NextBtnClick();
    void BackBtnClick();
    void CancelBtnClick();
    void Timer1Timer();
    void DefaultDirClick();
    void OtherDirClick();
    void CustomDirChange();
    void CustomDirEnter();

    // Records the setup step in radio.ini [Install] Success.
    void InstallStepRecording(int Step);
    void Abandon() { InstallStepRecording(0); }
    // Runs FormClose and ends the wizard (its modal loop, if any).
    void Close();
    bool Closed() const { return FClosed; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateComponents();
    void ConnectEvents();
    void ShowPage(int Page);
    void LoadLogo();
    void LoadStepPictures();
    void LoadStepPicture(TImage* Image, const QString& Key);

    // The setup run's face.
    const platform::TIniFile& PassSetupList() const override;
    QString PassSetupDir() const override;
    QString PassTargetDir() const override;
    bool PassUninstallMode() const override;
    void SetPassSetupDir(const QString& Dir) override;
    QStringList PassDiskFolders() const override;
    QString PassInstallDir() const override;
    void SetPassInstallDir(const QString& Dir) override;
    bool PassStartupFlag() const override;
    void SetPassStartupFlag(bool Flag) override;
    bool StartupChosen() const override;
    void ShowFile(const QString& Source, const QString& Destination) override;
    void SetGaugeMax(int Max) override;
    void SetGaugeProgress(int Progress) override;
    void StepGauge() override;
    bool AskForDisk(const QString& Prompt) override;
    bool AskToGoOn(const QString& Message) override;
    void NotRemoved(const QString& Name, const QString& Reason) override;
    TProfile& RunRadioIni() override;
    int RunRcaInput() const override;
    bool RunVolumeIndicatorFlag() const override;
    void OpenAutoRun(const QString& AutoRun) override;

    // The steps of the setup, taken from the pages and buttons.
    TSetupRun FRun{*this};

    // The run's state that only the form itself reads.
    int RcaInput = 0;
    bool VolumeIndicatorFlag = true;
    QString ProgramName, CompanyName, VersionText, CopyrightText, GroupName, HttpAddress;

    bool FClosed = false;
    // Set once the install pass has run to its end.
    bool FFilesInstalled = false;
    // What the uninstall could not remove, each with why.
    QStringList FNotRemoved;
};

}  // namespace tunersetup
