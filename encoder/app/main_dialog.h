#pragma once

// Sornavi's main window: the job list, the batch settings and START WORKING.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "encoder/core/batch_settings.h"
#include "encoder/core/job_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace sornavi {

class PictureControl;
class RunWorker;

// Sornavi's main window (dialog template 102): the job list, the batch
// settings and the window's commands.
//
// Every control of the template can be reached by its identifier: control(id)
// returns it, and its objectName is the identifier in decimal ("1005"). The
// named accessors below return the same widgets with their types.
class MainDialog : public QDialog {
    Q_OBJECT
  public:
    // Control identifiers of the template.
    enum ControlId : int {
        kQuit = 1,             // QPushButton "QUIT", default button (accept)
        kHelp = 57670,         // QPushButton "&Help", always disabled
        kJobList = 1000,       // QTreeWidget, three columns, one row per job
        kAddFiles = 1001,      // QPushButton "Add Task/File >>"
        kProgressBar = 1002,   // QProgressBar
        kStatusLine = 1003,    // QLabel, centred
        kCountLine = 1004,     // QLabel, right-aligned
        kStartWorking = 1005,  // QPushButton "<< START WORKING >>"
        kSettings = 1006,      // QPushButton "Settings >>"
        kPicture = 1009,       // PictureControl (bitmap 132); a click opens the about box
    };
    // The identifier of the "&About Sornavi..." command in the window's menu.
    static constexpr int kAboutCommand = 16;

    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    QWidget* control(int id) const;
    QPushButton* quit_button() const;
    QPushButton* help_button() const;
    QTreeWidget* job_list() const;
    QPushButton* add_files_button() const;
    QProgressBar* progress_bar() const;
    QLabel* status_line() const;
    QLabel* count_line() const;
    QPushButton* start_working_button() const;
    QPushButton* settings_button() const;
    PictureControl* picture() const;

    // The title formatted when the window was made; a run puts it back at its end.
    const QString& title() const { return title_; }

    JobTable& jobs() { return jobs_; }
    const JobTable& jobs() const { return jobs_; }
    std::uint32_t job_count() const { return jobs_.job_count(); }
    std::uint32_t current_job() const { return current_job_; }
    BatchSettings& settings() { return settings_; }
    const BatchSettings& settings() const { return settings_; }

    // True while a batch run is in progress (from START WORKING until the
    // window is reset). Rows of finished jobs are gone then: row r of the list
    // is job current_job() + r.
    bool running() const { return running_; }

    // Sets the priority of the run's work from priority_index (0 IDLE ...
    // 5 HIGHEST; any other value leaves it unchanged). The work runs on a
    // helper thread, so the window's own thread stays at normal priority; a
    // priority the system refuses leaves the run at normal. Outside a run
    // there is nothing to set.
    void apply_thread_priority();

    // Appends one job for the file at path with the current default bit rate,
    // adds its row and updates the count line. Any path is taken, whatever
    // its kind; the same path twice gives two jobs.
    void add_job(const QString& path);
    // A job for a file a folder walk found, its path as bytes. walked: taken
    // for its name, so content that is no such thing is refused, not read as
    // raw samples.
    void add_found_job(const std::string& native_path, bool walked = false);
    // A dropped or chosen path: a folder adds the sound files the folder
    // walk finds below it, in its order; anything else is one job.
    void add_dropped(const QString& path);

  public slots:
    // "Add Task/File >>": asks for WAVE files and adds each, in the dialog's order.
    void add_files();
    // "<< START WORKING >>": encodes every job, one after another, into an MP3
    // beside its source, pumping events between frames. Ignored while a run
    // is in progress. A failure shows its message box and ends the process.
    void run_batch();
    // "Settings >>": edits the batch settings in the settings dialog; Cancel
    // keeps them as they were.
    void open_settings();
    // Double click on a row of the job list (row -1: no row was hit): edits
    // that job's bit rate in the task particulars dialog.
    void open_task_particulars(int row);
    // The about box, modal.
    void show_about();

    // QUIT, Close or Escape. During a run the run stops first (the job in
    // progress is given up and its partial output deleted), then the window
    // closes.
    void done(int result) override;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // A job for the file native_path, shown as path; walked: see Job::walked.
    void add_job_row(const QString& path, const std::string& native_path, bool walked = false);
    void create_controls();

    QString title_;
    JobTable jobs_;
    std::uint32_t current_job_ = 0;
    BatchSettings settings_;

    // How a run shows itself in this window (the run's RunFace).
    class WindowRunFace;
    bool running_ = false;
    bool stop_requested_ = false;
    int stop_result_ = 0;
    RunWorker* run_worker_ = nullptr;
};

}  // namespace sornavi
