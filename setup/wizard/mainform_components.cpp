/*
 * Builds the wizard window in ordered stages: the constructor makes the widgets with their places,
 * tags and built-in pictures, then runs FormCreate, then connects the events. The tags are what
 * LoadCaptions later turns into texts, so the labels start out empty. Once FormCreate has opened
 * the setup list it calls LoadLogo and then LoadStepPictures, which bring in the pictures the list
 * names. Either one throws on a file it cannot decode, which ends the start-up work but not the
 * wizard.
 */
#include <QFileInfo>
#include <QFont>
#include <QPalette>

#include "platform/wintree/wintree.h"
#include "setup/engine/exceptions.h"
#include "setup/engine/setup_list.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"

// The wizard form's components, built as its form definition lays them out,
// and the pictures the setup list puts into them.

// The pictures live in the static library; its resources are registered
// explicitly, since the linker may drop an unreferenced initialiser.
static void InitWizardResources() {
    // Qt's macro cannot be used inside a namespace, which is why this function stands at file
    // scope.
    Q_INIT_RESOURCE(wizard);
}

namespace tunersetup {

namespace {

// Stays on the check box when string 1030 is empty, since LoadCaptions then leaves the caption
// alone.
const char* const kStartupCheckCaption = "Add Radio Program to Startup Group";

// Font sizes are character heights in pixels, as the form was laid out in
// pixels.
QFont Arial(int PixelSize, bool Bold = false) {
    QFont font(QStringLiteral("Arial"));
    // A pixel size, unlike a point size, does not grow with the screen's DPI, so texts keep
    // fitting the fixed rectangles.
    font.setPixelSize(PixelSize);
    font.setBold(Bold);
    return font;
}

void SetTextColor(QWidget* Widget, TColor Color) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(Color));
    palette.setColor(QPalette::Text, ToQColor(Color));
    Widget->setPalette(palette);
}

// The result is a null image when the name is not in the resources, so InitWizardResources has to
// run first.
QImage BuiltIn(const char* Name) {
    return QImage(QStringLiteral(":/tunersetup/pictures/") + QString::fromLatin1(Name));
}

// One of the page's pictures on the right: a panel with a lowered bevel and
// the picture centred inside.
TImage* PicturePanel(TForm& Form, QWidget* Page, TPanel*& Panel, const char* PanelName,
                     const char* ImageName, const QRect& Place) {
    // Panel is a reference to the form's own field, so this call fills in both the panel and,
    // through the return value, the image.
    Panel = Form.Own(new TPanel(Page), PanelName);
    Panel->setGeometry(Place);
    Panel->SetBevelWidth(2);
    auto* image = Form.Own(new TImage(Panel), ImageName);
    // Read after the panel has its size and bevel width, so the image is fitted to the finished
    // panel.
    image->setGeometry(Panel->ClientRect());
    return image;
}

}  // namespace

TMainForm::TMainForm(QWidget* AOwner, bool AUninstallMode, const QString& ASetupDir)
    : TForm(AOwner), UninstallMode(AUninstallMode), SetupDir(ASetupDir) {
    InitWizardResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(543, 386);
    // The window title comes from string 1000, which FormCreate then completes with the product's
    // name and version.
    SetTag(1000);
    setFont(Arial(13));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(clSilver));
    palette.setColor(QPalette::Button, ToQColor(clSilver));
    setPalette(palette);
    setAutoFillBackground(true);

    // FormCreate uses the widgets and RadioINI without checking them, so they must all exist
    // before it runs.
    CreateComponents();
    // A failure while the form starts up is shown and ends only the start-up
    // work: the wizard opens all the same.
    Guarded([this] { FormCreate(); });
    // Connected last, so that texts and check marks set during start-up do not set off the
    // handlers.
    ConnectEvents();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateComponents() {
    // Shared by the six install pages. Their text columns end at x = 264 (8 + 256, or 38 + 226),
    // which leaves 8 pixels before the picture at 272.
    const QRect picture(272, 24, 219, 269);
    const auto label = [this](QWidget* Page, const char* Name, int ATag, const QRect& Place,
                              const QFont& Font, TColor Color) {
        // A tag of 0 keeps a label out of LoadCaptions, which skips tags below 1000; the two file
        // name labels rely on this.
        auto* l = Own(new QLabel(Page), Name, ATag);
        l->setGeometry(Place);
        l->setFont(Font);
        // Plain text shows a path or product name as it is, even if it holds characters that look
        // like markup.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        SetTextColor(l, Color);
        return l;
    };
    const QFont heading = Arial(15, true);
    const QFont body = Arial(12);
    const QFont last = Arial(13);

    Bevel1 = Own(new QFrame(this), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(11, 324, 521, 2);

    BackBtn = Own(new TBitBtn(this), "BackBtn", 1500);
    BackBtn->setGeometry(8, 341, 85, 26);
    BackBtn->setFont(Arial(13));
    BackBtn->SetGlyph(BuiltIn("back.png"));
    NextBtn = Own(new TBitBtn(this), "NextBtn", 1501);
    NextBtn->setGeometry(102, 341, 85, 26);
    NextBtn->SetGlyph(BuiltIn("next.png"));
    NextBtn->SetLayout(TBitBtn::TButtonLayout::blGlyphRight);
    CancelBtn = Own(new TBitBtn(this), "CancelBtn", 1502);
    CancelBtn->setGeometry(195, 341, 85, 26);
    CancelBtn->SetGlyph(BuiltIn("cancel.png"), 2);

    // Only the corner is fixed here; LoadLogo gives the widget its size once the bitmap is known.
    logobmp = Own(new visuals::TQelBmp(this), "logobmp");
    logobmp->move(345, 338);
    logobmp->SetBevel(visuals::TPanelBevel::bvNone);

    MainNoteBook = Own(new QStackedWidget(this), "MainNoteBook");
    MainNoteBook->setGeometry(15, 7, 519, 309);
    MainNoteBook->setFont(Arial(13));
    // A page's index is its place in the order of these calls, and ShowPage passes TPage values as
    // indexes. Ready, the fourth page made, must therefore stay at 3, the value of pgReady; a page
    // added or moved here needs the same change in the enum.
    const auto page = [this](const char* Name) {
        auto* p = Own(new QWidget(MainNoteBook), Name);
        MainNoteBook->addWidget(p);
        return p;
    };

    Welcome = page("Welcome");
    Label1 = label(Welcome, "Label1", 1001, {8, 20, 256, 40}, heading, clBlue);
    Label2 = label(Welcome, "Label2", 1002, {8, 70, 256, 90}, body, clBlack);
    Label3 = label(Welcome, "Label3", 1003, {8, 136, 256, 60}, body, clBlack);
    Label4 = label(Welcome, "Label4", 1004, {8, 272, 256, 20}, last, clFuchsia);
    ImageDsp = PicturePanel(*this, Welcome, Panel1, "Panel1", "ImageDsp", picture);
    ImageDsp->SetPicture(BuiltIn("welcome.png"));

    HardWare1 = page("HardWare1");
    Label19 = label(HardWare1, "Label19", 1005, {8, 20, 256, 24}, heading, clRed);
    Label20 = label(HardWare1, "Label20", 1006, {8, 54, 256, 36}, body, clBlue);
    Label21 = label(HardWare1, "Label21", 1007, {8, 98, 256, 80}, body, clBlue);
    // The choice is read when Next leaves this page: this button gives RcaInput 0, the other one
    // 1.
    RadioButton1 = Own(new QRadioButton(QStringLiteral("LineIN"), HardWare1), "RadioButton1");
    RadioButton1->setGeometry(24, 190, 200, 22);
    RadioButton1->setChecked(true);
    RadioButton2 = Own(new QRadioButton(QStringLiteral("Mic"), HardWare1), "RadioButton2");
    RadioButton2->setGeometry(24, 216, 200, 22);
    Label22 = label(HardWare1, "Label22", 1008, {8, 272, 256, 20}, last, clFuchsia);
    Image1 = PicturePanel(*this, HardWare1, Panel7, "Panel7", "Image1", picture);

    ProgramLocation = page("ProgramLocation");
    Label6 = label(ProgramLocation, "Label6", 1010, {8, 20, 256, 24}, heading, clBlue);
    Label5 = label(ProgramLocation, "Label5", 1011, {8, 54, 256, 64}, body, clBlack);
    // Has no caption yet: FormCreate sets it to the default folder from the setup list, and
    // DefaultDirClick reads the target folder back from that text.
    DefaultDir = Own(new QRadioButton(ProgramLocation), "DefaultDir");
    DefaultDir->setGeometry(16, 124, 248, 22);
    DefaultDir->setChecked(true);
    OtherDir = Own(new QRadioButton(ProgramLocation), "OtherDir", 1013);
    OtherDir->setGeometry(16, 148, 248, 22);
    CustomDir = Own(new QLineEdit(ProgramLocation), "CustomDir");
    CustomDir->setGeometry(34, 174, 230, 22);
    CustomDir->hide();
    StartUpCheck = Own(new QCheckBox(QString::fromLatin1(kStartupCheckCaption), ProgramLocation),
                       "StartUpCheck", 1030);
    StartUpCheck->setGeometry(16, 212, 256, 22);
    // The startup group is made unless the user clears this box; CheckGroupNames reads it too.
    StartUpCheck->setChecked(true);
    Label24 = label(ProgramLocation, "Label24", 1014, {8, 272, 256, 20}, last, clFuchsia);
    Image2 = PicturePanel(*this, ProgramLocation, Panel2, "Panel2", "Image2", picture);
    Image2->SetPicture(BuiltIn("location.png"));

    Ready = page("Ready");
    Label7 = label(Ready, "Label7", 1016, {8, 20, 256, 60}, heading, clBlue);
    Label8 = label(Ready, "Label8", 1017, {8, 90, 256, 36}, body, clBlack);
    Label9 = label(Ready, "Label9", 1018, {8, 134, 256, 36}, body, clBlack);
    Label11 = label(Ready, "Label11", 1019, {8, 178, 256, 36}, body, clBlack);
    Label10 = label(Ready, "Label10", 1020, {8, 272, 256, 20}, last, clFuchsia);
    Image3 = PicturePanel(*this, Ready, Panel3, "Panel3", "Image3", picture);

    Percent = page("Percent");
    Label17 = label(Percent, "Label17", 1021, {38, 60, 226, 18}, last, clBlack);
    SourceFile = label(Percent, "SourceFile", 0, {38, 80, 226, 18}, body, clBlack);
    // The label is one line high, so a long path is cut off instead of wrapping out of sight.
    SourceFile->setWordWrap(false);
    Label18 = label(Percent, "Label18", 1022, {38, 110, 226, 18}, last, clBlack);
    DestinationFile = label(Percent, "DestinationFile", 0, {38, 130, 226, 18}, body, clBlack);
    DestinationFile->setWordWrap(false);
    Gauge1 = Own(new TGauge(Percent), "Gauge1");
    Gauge1->setGeometry(38, 173, 193, 26);
    Gauge1->SetForeColor(clAqua);
    Gauge1->SetProgress(0);
    Image4 = PicturePanel(*this, Percent, Panel4, "Panel4", "Image4", picture);

    Finish = page("Finish");
    Label13 = label(Finish, "Label13", 1023, {8, 20, 256, 24}, heading, clBlue);
    Label12 = label(Finish, "Label12", 1024, {8, 60, 256, 80}, body, clBlack);
    Label15 = label(Finish, "Label15", 1025, {8, 272, 256, 20}, last, clFuchsia);
    Image5 = PicturePanel(*this, Finish, Panel5, "Panel5", "Image5", picture);

    UninstallPage = page("UninstallPage");
    // FormCreate lines up the uninstall buttons with this panel's edges: Next goes to x = 15 + 19
    // = 34 and Cancel to 34 + 185 - 85 = 134. At 85 pixels each, they would overlap if the panel
    // were narrower than 170.
    Image6 = PicturePanel(*this, UninstallPage, Panel6, "Panel6", "Image6", {19, 17, 185, 278});
    // Fixed here, because FormCreate's pass that colours panels from their pictures leaves this
    // one out.
    Panel6->SetColor(clTeal);
    Image6->SetPicture(BuiltIn("uninstall.png"));
    Label14 = label(UninstallPage, "Label14", 1026, {224, 40, 280, 80}, heading, clBlue);
    Label25 = label(UninstallPage, "Label25", 1027, {224, 150, 280, 60}, heading, clBlack);
    // Shares string 1025 with Label15, so both modes end on the same text. In uninstall mode it is
    // hidden until Timer1Timer shows it.
    Label16 = label(UninstallPage, "Label16", 1025, {224, 272, 280, 20}, last, clFuchsia);

    Timer1 = Own(new QTimer(this), "Timer1");
    // One second between the end of the file pass and the finish. The timer repeats, so
    // Timer1Timer stops it first.
    Timer1->setInterval(1000);
    RadioINI = Own(new TProfile(this), "RadioINI");
    // Must be set before FormCreate, which reads the installed folder through this object.
    RadioINI->SetFileName(RadioIniFileName);
}

// The logo lies on the media beside the program (a name with a folder or
// drive of its own is taken as it stands); its top-left pixel is the
// transparent colour.
void TMainForm::LoadLogo() {
    const QString name =
        SetupList->ReadString(SetupListKeys::Bitmap, SetupListKeys::Logo, QString());
    // A list without a logo simply shows none.
    if (name.isEmpty()) return;
    // For example, "C:/ART/LOGO.BMP" has a drive letter and is only converted, while "LOGO.BMP" is
    // looked up in SetupDir.
    const bool absolute =
        platform::wintree::is_native_absolute(name) || platform::wintree::has_drive_letter(name);
    const QString path = absolute ? platform::wintree::native_path(name)
                                  : platform::wintree::find_in_folder(SetupDir, name);
    // Throwing here also skips the step pictures and panel colours, as FormCreate does not get
    // past LoadLogo. Pages without a built-in picture then show none.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\"").arg(name));
    if (!logobmp->BitMap().load(path))
        throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid"));
    const platform::raster::Bitmap& bitmap = logobmp->BitMap();
    // Pixel 0,0 can be read only after a successful load, so the colour and the size are taken
    // last.
    logobmp->SetTransparentColor(TColor(bitmap.pixel(0, 0)));
    logobmp->resize(bitmap.width(), bitmap.height());
    logobmp->update();
}

void TMainForm::LoadStepPictures() {
    LoadStepPicture(ImageDsp, QStringLiteral("step1"));
    // Image1 has no picture or list entry of its own; copying after step1 is loaded gives both
    // pages the same one.
    Image1->SetPicture(ImageDsp->Picture());
    // Done before step2 is loaded, so these pages fall back on the built-in location picture. If
    // the list names only step2, it shows on ProgramLocation alone.
    for (TImage* image : {Image3, Image4, Image5}) image->SetPicture(Image2->Picture());
    LoadStepPicture(Image2, QStringLiteral("step2"));
    LoadStepPicture(Image3, QStringLiteral("step3"));
    LoadStepPicture(Image4, QStringLiteral("step4"));
    LoadStepPicture(Image5, QStringLiteral("step5"));
}

// A step picture whose file is missing leaves the page's own picture.
void TMainForm::LoadStepPicture(TImage* Image, const QString& Key) {
    const QString name = SetupList->ReadString(SetupListKeys::Bitmap, Key, QString());
    if (name.isEmpty()) return;
    // Unlike the logo, a step picture is looked up in SetupDir whatever its name looks like.
    const QString path = platform::wintree::find_in_folder(SetupDir, name);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    QImage picture;
    // A file that exists but cannot be decoded is an error: the steps after it are not loaded, and
    // this page keeps its earlier picture because the load went into a local image.
    if (!picture.load(path)) throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid"));
    Image->SetPicture(picture);
}

}  // namespace tunersetup
