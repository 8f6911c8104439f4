/*
 * Builds the fixed-size main window in dialog units and turns chosen or dropped paths into jobs.
 * Paths from the file dialog and from drops meet in add_job_row, which appends to the job table
 * and to the visible list in one step, so the two stay in the same order. Settings and job details
 * are edited in modal dialogs on this window, and their values are written back only when the
 * dialog is accepted. Widgets are not kept in fields: create_controls gives each an object name
 * and the accessors look it up, so the controls must exist before an accessor is used.
 */
#include "encoder/app/main_dialog.h"

#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <string>

#include "encoder/app/about_dialog.h"
#include "encoder/app/picture_control.h"
#include "encoder/app/resources.h"
#include "encoder/app/settings_dialog.h"
#include "encoder/app/task_particulars_dialog.h"
#include "encoder/audio/source_formats.h"
#include "encoder/core/source_walk.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"
#include "platform/dialogunits/dialog_units.h"
#include "platform/prompter/prompter.h"

namespace sornavi {

namespace {
constexpr char kQuitText[] = "QUIT";
constexpr char kHelpText[] = "&Help";
constexpr char kAddFilesText[] = "Add Task/File >>";
constexpr char kStartWorkingText[] = "<< START WORKING >>";
constexpr char kSettingsText[] = "Settings >>";
constexpr char kAboutMenuText[] = "&About Sornavi...";
constexpr char kWaveSuffix[] = "wav";

struct Column {
    const char* header;
    int width_px;
};
// The order here is the column order of the list. add_job_row fills its three strings in this
// order and open_task_particulars rewrites column 2, the bit rate, so a moved or inserted column
// must be changed there too.
constexpr Column kColumns[] = {{"Source File", 250}, {"Source Size", 100}, {"BitRate", 100}};

// WAV first and the default; then the other sources the reader decodes that
// the dialog names, the compressed before the other uncompressed ones:
// "WAVE File (*.wav)|*.wav|Other Sound Files (FLAC, ...)|*.flac;...||".
std::string wave_filter() {
    std::string labels, patterns;
    const audio::SourceFormat& wave = audio::source_formats().front();
    // Two passes over the same table: the first takes the compressed formats, the second the
    // uncompressed ones, each in table order.
    for (bool uncompressed : {false, true})
        for (const audio::SourceFormat& format : audio::source_formats()) {
            // A format without a dialog label adds neither a name nor patterns, so the dialog
            // doesn't offer it.
            if (format.uncompressed != uncompressed || format.dialog_label.empty()) continue;
            labels += std::string(labels.empty() ? "" : ", ") + std::string(format.dialog_label);
            // The extensions carry their own dot, so only the star and the separator are added:
            // ".flac" then ".ogg" would give "*.flac;*.ogg".
            for (std::string_view extension : format.extensions)
                patterns += std::string(patterns.empty() ? "*" : ";*") + std::string(extension);
        }
    std::string filter = "WAVE File";
    std::string wave_patterns;
    for (std::string_view extension : wave.extensions)
        wave_patterns += std::string(wave_patterns.empty() ? "*" : ";*") + std::string(extension);
    // The closing "||" leaves an empty name after the last pair, which is where qt_filter stops.
    return filter + " (" + wave_patterns + ")|" + wave_patterns + "|Other Sound Files (" + labels +
           ")|" + patterns + "||";
}

// "Name (*.a)|*.a|Other|*.b;*.c||" -> "Name (*.a);;Other (*.b *.c)"
QString qt_filter(const std::string& pairs) {
    const QStringList parts = QString::fromStdString(pairs).split(QLatin1Char('|'));
    QStringList filters;
    // Parts are read as name and pattern pairs. "A|*.a|B|*.b||" splits into six parts, the last
    // two empty: i = 0 and 2 yield filters, and i = 4 finds an empty name and ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        if (name.isEmpty()) break;
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // A name that already ends in its own pattern list is kept, so "WAVE File (*.wav)" doesn't
        // get "(*.wav)" twice. Other names get the list appended, because Qt reads the patterns
        // from the parentheses.
        filters << (name.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                        ? name
                        : name + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

// create_controls and control() both go through this function, so the name a widget is given and
// the name it is looked up by can't drift apart.
QString id_name(int id) {
    return QString::number(id);
}
}  // namespace

MainDialog::MainDialog(QWidget* parent) : QDialog(parent) {
    // A fixed frame with a window menu and a minimise box, no maximise box;
    // a window of its own, so it is shown on the task bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    platform::DialogUnits::standard().size_dialog(this, 320, 170);
    create_controls();

    // Without this Qt delivers no drag or drop events to the window, and the two handlers below
    // would never run.
    setAcceptDrops(true);
    title_ = format_text(kTitleFormat, {kVersionWord, kBuildNumber});
    setWindowTitle(title_);
    setWindowIcon(app_icon());
}

MainDialog::~MainDialog() = default;

void MainDialog::create_controls() {
    const auto& du = platform::DialogUnits::standard();
    // Created in template order, which is also the tab order.
    auto* quit = new QPushButton(QString::fromUtf8(kQuitText), this);
    quit->setObjectName(id_name(kQuit));
    // Enter presses QUIT unless another button has the focus. The click goes through accept to
    // done(), which during a run asks the run to stop instead of closing at once.
    quit->setDefault(true);
    du.place(quit, {245, 7, 68, 14});
    connect(quit, &QPushButton::clicked, this, &QDialog::accept);

    auto* help = new QPushButton(QString::fromUtf8(kHelpText), this);
    help->setObjectName(id_name(kHelp));
    help->setEnabled(false);
    du.place(help, {201, 7, 41, 14});

    auto* list = new QTreeWidget(this);
    list->setObjectName(id_name(kJobList));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    // Spares Qt from measuring every row, which holds because each row is plain text of the same
    // height.
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setColumnCount(std::size(kColumns));
    QStringList headers;
    for (const auto& c : kColumns) headers << QString::fromUtf8(c.header);
    list->setHeaderLabels(headers);
    // Otherwise the last column would be stretched to the edge of the list and its width from
    // kColumns ignored.
    list->header()->setStretchLastSection(false);
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->header()->setSectionsMovable(false);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        list->setColumnWidth(i, kColumns[i].width_px);
    // The list is flat, so the row of the clicked index is the position of the top-level item,
    // whichever column was hit.
    du.place(list, {7, 27, 306, 72});
    connect(list, &QTreeWidget::doubleClicked, this,
            [this](const QModelIndex& index) { open_task_particulars(index.row()); });

    auto* add = new QPushButton(QString::fromUtf8(kAddFilesText), this);
    add->setObjectName(id_name(kAddFiles));
    du.place(add, {7, 7, 190, 15});
    connect(add, &QPushButton::clicked, this, &MainDialog::add_files);

    auto* progress = new QProgressBar(this);
    progress->setObjectName(id_name(kProgressBar));
    // A range for the idle window only; a run sets its own maximum through its face.
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    du.place(progress, {7, 127, 306, 14});

    auto* status = new QLabel(QString::fromUtf8(kStatusWaiting), this);
    status->setObjectName(id_name(kStatusLine));
    status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    du.place(status, {7, 143, 280, 10});

    auto* count = new QLabel(QString::fromUtf8(kCountNoJobs), this);
    count->setObjectName(id_name(kCountLine));
    count->setAlignment(Qt::AlignRight | Qt::AlignTop);
    du.place(count, {13, 154, 271, 9});

    auto* start = new QPushButton(QString::fromUtf8(kStartWorkingText), this);
    start->setObjectName(id_name(kStartWorking));
    du.place(start, {7, 103, 190, 15});
    connect(start, &QPushButton::clicked, this, &MainDialog::run_batch);

    auto* settings = new QPushButton(QString::fromUtf8(kSettingsText), this);
    settings->setObjectName(id_name(kSettings));
    du.place(settings, {204, 102, 109, 15});
    connect(settings, &QPushButton::clicked, this, &MainDialog::open_settings);

    auto* picture = new PictureControl(this);
    picture->setObjectName(id_name(kPicture));
    picture->setPixmap(picture_bitmap());
    picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    picture->setLineWidth(1);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setCursor(Qt::PointingHandCursor);
    du.place(picture, {290, 142, 23, 21});
    connect(picture, &PictureControl::clicked, this, &MainDialog::show_about);

    quit->setFocus();
}

QWidget* MainDialog::control(int id) const {
    // Only direct children are searched, so a control inside a dialog opened on this window can't
    // be found by mistake, even under the same number. An unknown id gives null, and the typed
    // accessors pass that null on.
    return findChild<QWidget*>(id_name(id), Qt::FindDirectChildrenOnly);
}
QPushButton* MainDialog::quit_button() const {
    return qobject_cast<QPushButton*>(control(kQuit));
}
QPushButton* MainDialog::help_button() const {
    return qobject_cast<QPushButton*>(control(kHelp));
}
QTreeWidget* MainDialog::job_list() const {
    return qobject_cast<QTreeWidget*>(control(kJobList));
}
QPushButton* MainDialog::add_files_button() const {
    return qobject_cast<QPushButton*>(control(kAddFiles));
}
QProgressBar* MainDialog::progress_bar() const {
    return qobject_cast<QProgressBar*>(control(kProgressBar));
}
QLabel* MainDialog::status_line() const {
    return qobject_cast<QLabel*>(control(kStatusLine));
}
QLabel* MainDialog::count_line() const {
    return qobject_cast<QLabel*>(control(kCountLine));
}
QPushButton* MainDialog::start_working_button() const {
    return qobject_cast<QPushButton*>(control(kStartWorking));
}
QPushButton* MainDialog::settings_button() const {
    return qobject_cast<QPushButton*>(control(kSettings));
}
PictureControl* MainDialog::picture() const {
    return qobject_cast<PictureControl*>(control(kPicture));
}

// The path is shown as given and converted to bytes for the job; add_found_job goes the other way,
// keeping the bytes and deriving the shown text.
void MainDialog::add_job(const QString& path) {
    add_job_row(path, native_path(path));
}

void MainDialog::add_found_job(const std::string& native_path, bool walked) {
    add_job_row(shown_path(native_path), native_path, walked);
}

void MainDialog::add_dropped(const QString& path) {
    const std::string native = native_path(path);
    struct stat st = {};
    // stat follows symbolic links, so a link to a folder is walked like the folder itself. A path
    // that can't be examined is still added as a single job.
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return add_job(path);
    const WalkResult walk = walk_sources(native, native_path(settings_.output_extension));
    for (const FoundSource& found : walk.files) add_found_job(found.path, true);
}

void MainDialog::add_job_row(const QString& path, const std::string& native_path, bool walked) {
    Job job;
    job.source_path = native_path;
    job.source_size = source_file_size(native_path);
    job.walked = walked;
    // The job takes its own copy of the default, so a later change in the settings leaves jobs
    // already listed as they are.
    job.bit_rate = settings_.default_bit_rate;
    // The row's texts are read from the job, so it has to be built before the job is moved into
    // the table.
    auto* row = new QTreeWidgetItem(
        {path, size_column_text(job.source_size), bit_rate_column_text(job.bit_rate)});
    row->setToolTip(0, path);  // long paths are cut short in the column
    jobs_.append(std::move(job));
    // The list takes ownership of the row. Job and row are appended together, which
    // open_task_particulars relies on to match them.
    job_list()->addTopLevelItem(row);
    count_line()->setText(total_jobs_text(jobs_.job_count()));
}

void MainDialog::add_files() {
    platform::OpenFilesRequest request;
    request.filter = qt_filter(wave_filter());
    request.default_suffix = QString::fromUtf8(kWaveSuffix);
    request.multiple = true;
    const auto files = platform::prompter().open_files(this, request);
    // No value means the dialog was cancelled, and the list stays unchanged.
    if (!files) return;
    for (const QString& path : *files) add_job(path);
}

void MainDialog::open_settings() {
    SettingsDialog dialog(settings_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog starts from settings_ and edits only what it shows.
    settings_ = dialog.values();
}

void MainDialog::open_task_particulars(int row) {
    // Jobs are only appended, and a run removes the rows of finished jobs from
    // the top, so the rows show the last jobs of the table: row r is job
    // current_job + r during a run and job r otherwise.
    QTreeWidget* list = job_list();
    // Signed 64-bit arithmetic lets a list longer than the table give a negative number instead of
    // wrapping. With 5 jobs and 3 rows the first shown job is 2, so row 1 is job 3.
    auto first_shown = [&] { return std::int64_t(job_count()) - list->topLevelItemCount(); };
    if (row < 0 || row >= list->topLevelItemCount() || first_shown() < 0) return;
    const auto index = static_cast<std::uint32_t>(first_shown() + row);

    TaskParticularsDialog dialog(jobs_[index], this);
    // A run waits while the dialog is open; still, the job and its row are
    // looked up again afterwards rather than trusted.
    if (dialog.exec() != QDialog::Accepted || index >= job_count()) return;
    jobs_[index].bit_rate = dialog.bit_rate();
    // The first shown job is computed afresh, since rows may have gone meanwhile. If job 3 was
    // edited and the list now starts at job 4, the position is -1, topLevelItem returns null and
    // only the job is updated.
    if (QTreeWidgetItem* item = list->topLevelItem(int(index - first_shown())))
        item->setText(2, bit_rate_column_text(dialog.bit_rate()));
}

void MainDialog::show_about() {
    AboutDialog about(this);
    about.exec();
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    // One local file among the URLs is enough to accept the drag; dropEvent skips the others. If
    // none is local the drag isn't accepted and no drop follows.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void MainDialog::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    // Every dropped file becomes a job, whatever its kind, in the drop's
    // order; a dropped folder, the sound files below it.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) add_dropped(url.toLocalFile());
    event->acceptProposedAction();
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
    // X11 window managers own the window menu, so the about command lives in
    // the window's own context menu.
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutMenuText));
    about->setData(kAboutCommand);
    // exec returns null when the menu is dismissed, which never equals the command, so nothing
    // opens.
    if (menu.exec(event->globalPos()) == about) show_about();
}

}  // namespace sornavi
