#pragma once

// The face the batch run's tests watch a run through. Header-only.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/batch_run.h"
#include "testsupport/temp_env.h"

namespace runtest {

// Records what a run shows, in order. Frame positions and titles go to
// `position` and `titles`, and to the log as well with frames_in_log.
struct RecordingFace : sornavi::RunFace {
    std::vector<std::string> log;
    std::vector<QString> titles;
    int position = -1;
    int pumps = 0;
    bool frames_in_log = false;
    bool off_thread = false;  // any call away from the driving thread
    std::thread::id driver = std::this_thread::get_id();
    // Called on every pump with the pump count within the run; false stops it.
    std::function<bool(int pump)> on_pump;
    // The calls while a source took long to open (not in the log: how many
    // there are depends on the machine's pace); on_keep_responsive answers.
    int kept_responsive = 0;
    std::function<bool()> on_keep_responsive;
    QString fatal_log_path;  // where show_fatal leaves the log (death tests)

    void note(std::string s) {
        if (std::this_thread::get_id() != driver) off_thread = true;
        log.push_back(std::move(s));
    }
    void show_message(const QString& t) override { note("message " + t.toStdString()); }
    void set_count_line(const QString& t) override { note("count " + t.toStdString()); }
    void set_status_line(const QString& t) override { note("status " + t.toStdString()); }
    void set_progress_range(int m) override { note("range " + std::to_string(m)); }
    void set_progress_position(int p) override {
        if (std::this_thread::get_id() != driver) off_thread = true;
        if (frames_in_log) note("position " + std::to_string(p));
        position = p;
    }
    void set_title(const QString& t) override {
        if (std::this_thread::get_id() != driver) off_thread = true;
        if (frames_in_log) note("title " + t.toStdString());
        titles.push_back(t);
    }
    bool pump_one_event() override {
        if (std::this_thread::get_id() != driver) off_thread = true;
        if (frames_in_log) note("pump");
        ++pumps;
        return on_pump ? on_pump(pumps) : true;
    }
    bool keep_responsive() override {
        if (std::this_thread::get_id() != driver) off_thread = true;
        ++kept_responsive;
        return on_keep_responsive ? on_keep_responsive() : true;
    }
    void remove_first_row() override { note("remove first row"); }
    void apply_priority(std::int32_t i) override { note("priority " + std::to_string(i)); }
    void restore_normal_priority() override { note("normal priority"); }
    void restore_title() override { note("restore title"); }
    void remove_all_rows() override { note("remove all rows"); }
    // Seen by the death tests in the dying child's standard error (and, with
    // fatal_log_path, the whole log in that file).
    void show_fatal(int code, const QString& t) override {
        note("fatal " + std::to_string(code) + " " + t.toStdString());
        if (!fatal_log_path.isEmpty()) {
            QByteArray all;
            for (const std::string& line : log) all += QByteArray::fromStdString(line) + '\n';
            testsupport::write_file(fatal_log_path, all);
        }
        std::fprintf(stderr, "shown %d on %s: %s\n", code,
                     std::this_thread::get_id() == driver ? "driver" : "other",
                     t.toUtf8().constData());
    }
};

}  // namespace runtest
