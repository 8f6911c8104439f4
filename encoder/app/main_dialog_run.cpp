// The main window's face of the batch run: START WORKING, the run's priority,
// and what QUIT does while a run is in progress.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <algorithm>

#include "encoder/app/main_dialog.h"
#include "encoder/app/message_box.h"
#include "encoder/core/ahead_run.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/texts.h"
#include "platform/prompter/prompter.h"

namespace sornavi {

class MainDialog::WindowRunFace final : public RunFace {
  public:
    explicit WindowRunFace(MainDialog& dialog) : dialog_(dialog) {}

    void show_message(const QString& text) override { message_box(&dialog_, text); }
    void set_count_line(const QString& text) override { dialog_.count_line()->setText(text); }
    void set_status_line(const QString& text) override { dialog_.status_line()->setText(text); }
    void set_progress_range(int maximum) override {
        maximum_ = std::max(maximum, 0);
        dialog_.progress_bar()->setRange(0, maximum_);
    }
    void set_progress_position(int position) override {
        // The estimate may be overtaken by the frames; the bar then stays full.
        dialog_.progress_bar()->setValue(std::clamp(position, 0, maximum_));
    }
    void set_title(const QString& text) override { dialog_.setWindowTitle(text); }
    bool pump_one_event() override {
        QCoreApplication::processEvents();
        return !dialog_.stop_requested_;
    }
    bool keep_responsive() override { return pump_one_event(); }
    void remove_first_row() override { delete dialog_.job_list()->takeTopLevelItem(0); }
    void apply_priority(std::int32_t) override { dialog_.apply_thread_priority(); }
    void restore_normal_priority() override {
        if (dialog_.run_worker_) dialog_.run_worker_->set_priority(ThreadPriority::normal);
    }
    void restore_title() override { dialog_.setWindowTitle(dialog_.title_); }
    void remove_all_rows() override { dialog_.job_list()->clear(); }
    void show_fatal(int, const QString& text) override { message_box(&dialog_, text); }

  private:
    MainDialog& dialog_;
    int maximum_ = 0;
};

void MainDialog::run_batch() {
    // Events are pumped during a run, so START WORKING can be clicked again:
    // the table is never run twice at once.
    if (running_) return;
    running_ = true;
    stop_requested_ = false;
    {
        RunWorker worker;
        run_worker_ = &worker;
        WindowRunFace face(*this);
        run_jobs_ahead(jobs_, current_job_, settings_, face, worker, run_cores());
        run_worker_ = nullptr;
    }
    running_ = false;
    if (stop_requested_) QDialog::done(stop_result_);
}

void MainDialog::apply_thread_priority() {
    if (!run_worker_) return;
    if (const auto priority = thread_priority_for_index(settings_.priority_index))
        run_worker_->set_priority(*priority);
}

void MainDialog::done(int result) {
    if (running_) {
        // Closing now would leave the run going on in a hidden window: the run
        // stops at its next frame and closes the window then.
        stop_requested_ = true;
        stop_result_ = result;
        return;
    }
    QDialog::done(result);
}

}  // namespace sornavi
