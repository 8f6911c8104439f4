// START WORKING in the main window: the run as the window shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "encoder/app/main_dialog.h"
#include "encoder/core/ahead_run.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/testing/run_test_support.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using testing::ElementsAre;

namespace {

// Test fixture: a temporary home with a music folder below it. Sources and the MP3 files beside
// them stay available for as long as the Folder lives, so a test keeps it in scope until its last
// check.
struct Folder {
    testsupport::TempHome home;
    // Writes a 44100 Hz stereo source and returns its path. Without a length it is half a second:
    // 22050 samples, a little over 19 MP3 frames of 1152 samples. Other checks count on that
    // figure.
    QString wav(const QString& name, double seconds = 0.5, std::uint32_t pad_to = 0) {
        return runtest::write_wav(home.path("music/" + name), 2, 44100, seconds, pad_to);
    }
};

// Runs the batch with sample() called on every pass of the event loop the run
// pumps (a zero-interval timer fires once per pass).
void run_sampling(MainDialog& dialog, const std::function<void()>& sample) {
    // The timer belongs to this thread and fires from the processEvents() calls of the run's
    // window face. sample() therefore runs between steps of the run on the window's own thread and
    // can touch widgets and captured locals without a lock.
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, sample);
    timer.start();
    // Blocks until the run has ended and the window is reset, so whatever sample() collected is
    // complete when this function returns.
    dialog.run_batch();
    timer.stop();
}

// The run's threads, found by their name.
std::vector<pid_t> run_threads() {
    // Linux lists one directory per thread of the process here. The comm file ends in a newline,
    // hence trimmed(). A thread that ends between the listing and the open fails to open and is
    // left out.
    std::vector<pid_t> found;
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == RunWorker::kThreadName)
            found.push_back(tid.toInt());
    }
    return found;
}

// The run's helper thread; 0 when there is none.
pid_t run_thread() {
    // Meant for runs with one helper thread. With several, the first in the directory listing is
    // taken, which says nothing about the thread's role.
    const std::vector<pid_t> found = run_threads();
    return found.empty() ? 0 : found.front();
}

// The run uses this many cores while it lives.
struct Cores {
    // Sets the process-wide core count and puts 0 back on destruction, so the choice does not
    // reach the next test. Copying is deleted because a copy's destructor would reset the count
    // while the original is still in use.
    explicit Cores(unsigned cores) { set_run_cores(cores); }
    ~Cores() { set_run_cores(0); }
    Cores(const Cores&) = delete;
    Cores& operator=(const Cores&) = delete;
};

// What one pass of the event loop saw. Equality lets a test drop consecutive repeats and keep just
// the changes.
struct Sample {
    std::uint32_t current_job;
    int rows;
    QString count_line;
    bool operator==(const Sample&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sample& s) {
    return os << "{job " << s.current_job << ", " << s.rows << " rows, "
              << s.count_line.toStdString() << "}";
}

}  // namespace

// Follows the list through a run of three jobs: the job index, the number of rows and the count
// line must change together, and the window must look fresh again afterwards.
TEST(RunBatch, ThreeJobsLeaveTheListOneRowAtATime) {
    Folder f;
    MainDialog dialog;
    dialog.show();
    const QString a = f.wav("a.wav"), b = f.wav("b.wav"), c = f.wav("c.wav");
    for (const QString& s : {a, b, c}) dialog.add_job(s);
    // Half a second at 128 kbps is about 8000 bytes, so this older file is far longer than the new
    // output. If it were not truncated, its old bytes would remain behind the new frames.
    testsupport::write_file(a + ".mp3", QByteArray(100000, 'z'));  // overwritten, no question
    platform::ScriptedPrompter prompter;

    std::vector<Sample> samples;
    bool always_running = true;
    run_sampling(dialog, [&] {
        always_running = always_running && dialog.running();
        const Sample s{dialog.current_job(), dialog.job_list()->topLevelItemCount(),
                       dialog.count_line()->text()};
        // Consecutive equal samples collapse into one. A pass that saw a half-made change, such as
        // job 1 with three rows still listed, would add an entry of its own and break the exact
        // list below.
        if (samples.empty() || !(samples.back() == s)) samples.push_back(s);
    });

    // In each sample current_job plus rows is 3, the rule by which row r of the list stands for
    // job current_job() + r during a run.
    EXPECT_THAT(samples, ElementsAre(Sample{0, 3, "Chewing File 1 of 3"},
                                     Sample{1, 2, "Chewing File 2 of 3"},
                                     Sample{2, 1, "Chewing File 3 of 3"}));
    EXPECT_TRUE(always_running);
    EXPECT_FALSE(dialog.running());
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_EQ(dialog.job_list()->topLevelItemCount(), 0);
    EXPECT_EQ(dialog.count_line()->text(), "No Jobs");
    EXPECT_EQ(dialog.status_line()->text(), "waiting...");
    EXPECT_EQ(dialog.progress_bar()->value(), 0);
    EXPECT_EQ(dialog.windowTitle(), "Sornavi BETA (Build: 0154)");
    EXPECT_EQ(dialog.job_count(), 0u);
    for (const QString& s : {a, b, c}) {
        const auto rates = runtest::layer3_bitrates(testsupport::read_file(s + ".mp3"));
        ASSERT_TRUE(rates) << s.toStdString();
        // 22050 samples / 1152 per frame = 19.1, so an output with fewer than 19 frames has lost
        // sound.
        EXPECT_GE(rates->size(), 19u);
    }
}

TEST(RunBatch, StatusLineProgressAndTitleFollowTheJob) {
    Folder f;
    MainDialog dialog;
    // 3 s of sound in a file of exactly 5 MB.
    const QString a = f.wav("a.wav", 3.0, 5 * 1024 * 1024);
    dialog.add_job(a);
    QStringList titles, statuses;
    // The signal catches each change of title, also one made between two passes of the event loop
    // that sampling would miss.
    QObject::connect(&dialog, &QWidget::windowTitleChanged, [&](const QString& t) { titles << t; });
    int maximum = 0;
    bool position_in_range = true;
    run_sampling(dialog, [&] {
        // Keeps distinct neighbours only. A single entry is expected, because "waiting..." returns
        // after the last pass that the timer sees.
        if (statuses.isEmpty() || statuses.back() != dialog.status_line()->text())
            statuses << dialog.status_line()->text();
        maximum = std::max(maximum, dialog.progress_bar()->maximum());
        position_in_range = position_in_range && dialog.progress_bar()->value() <= maximum;
    });
    EXPECT_THAT(statuses, ElementsAre("Chewing on " + a + ".mp3"));
    // The bar's maximum is the frame estimate: 3 * 44100 = 132300 samples, / 1152 = 114 in whole
    // numbers, plus 2 = 116.
    EXPECT_EQ(maximum, 2 + 3 * 44100 / 1152);
    EXPECT_TRUE(position_in_range);
    ASSERT_GE(titles.size(), 90);
    EXPECT_EQ(titles.back(), "Sornavi BETA (Build: 0154)");
    EXPECT_TRUE(titles.contains("37% of 5120kb Chewed..."));
    // Stops one short of the end, since the last title is the window's own, put back after the
    // run. Title i must show i + 1 percent, so the first one reads 1%. The 5120kb in it is the
    // padded file size, 5 * 1024 * 1024 / 1024.
    for (qsizetype i = 0; i + 1 < titles.size(); ++i) {
        int p = -1;
        ASSERT_EQ(std::sscanf(titles[i].toUtf8().constData(), "%d%% of 5120kb Chewed...", &p), 1)
            << titles[i].toStdString();
        EXPECT_EQ(p, int(i) + 1);  // every whole percent once, in order
    }
}

TEST(RunBatch, ASourceOfUnknownLengthSpansTheWholeBar) {
    Folder f;
    MainDialog dialog;
    dialog.show();
    // Raw PCM whose size, taken as a signed 32-bit number as the reader
    // takes it, gives no length (4 GiB - 4 bytes is -4, -1 samples: none
    // stated), so the estimate is far beyond 65535 frames (and beyond what
    // 16 bits hold). Sparse: it takes no room.
    const QString source = f.home.path("music/long.pcm");
    ASSERT_TRUE(testsupport::write_file(source, QByteArray(4096, '\x11')));
    ASSERT_TRUE(QFile::resize(source, 0xFFFFFFFCll));
    dialog.add_job(source);
    int maximum = 0, last = 0;
    run_sampling(dialog, [&] {
        maximum = std::max(maximum, dialog.progress_bar()->maximum());
        last = std::max(last, dialog.progress_bar()->value());
        if (last >= 40 && dialog.running()) dialog.quit_button()->click();
    });
    EXPECT_EQ(maximum, 3728272);
    EXPECT_GE(last, 37);  // the position moves on the full scale
}

TEST(RunBatch, WithNoJobsOnlyTheMessageIsShown) {
    MainDialog dialog;
    // Has to exist before run_batch(), so that the message box is recorded here and answered
    // without a user.
    platform::ScriptedPrompter prompter;
    dialog.run_batch();
    // An ASSERT, because the next line indexes the first message and must not run on an empty
    // list.
    ASSERT_EQ(prompter.messages().size(), 1u);
    const auto& m = prompter.messages()[0];
    EXPECT_EQ(m.caption, "Sornavi");
    EXPECT_EQ(m.text, "BRUNKLE SAYS: No Files to chew!");
    EXPECT_EQ(m.icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(m.buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(dialog.count_line()->text(), "No Jobs");
    EXPECT_EQ(dialog.status_line()->text(), "waiting...");
    EXPECT_EQ(dialog.windowTitle(), "Sornavi BETA (Build: 0154)");
    EXPECT_FALSE(dialog.running());
}

// The window stays usable while a run pumps events: a job added meanwhile is encoded by the same
// run, and a second START WORKING does nothing.
TEST(RunBatch, TheWindowsCommandsDuringARun) {
    Folder f;
    MainDialog dialog;
    dialog.show();
    platform::ScriptedPrompter prompter;
    const QString a = f.wav("a.wav"), b = f.wav("b.wav"), c = f.wav("c.wav");
    dialog.add_job(a);
    // Queued ahead of the click that opens the file dialog. c.wav exists on disk but is never made
    // a job, which lets the test show below that no output appears for it.
    prompter.answer_files(QStringList{b});
    bool added = false, clicked = false;
    QStringList counts;
    run_sampling(dialog, [&] {
        if (counts.isEmpty() || counts.back() != dialog.count_line()->text())
            counts << dialog.count_line()->text();
        if (!added) {
            dialog.add_files_button()->click();  // the file dialog answers b.wav
            added = true;
        } else if (!clicked && dialog.current_job() == 1) {
            dialog.start_working_button()->click();  // ignored: the run goes on
            clicked = true;
        }
    });
    // Adding b.wav overwrites the run's count line with the new total. That text stays until the
    // second job starts and writes its own line, which already counts the added job.
    EXPECT_THAT(counts, ElementsAre("Chewing File 1 of 1", "Total Jobs: 2", "Chewing File 2 of 2"));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(prompter.texts().isEmpty());  // no "No Files" from a second run
    EXPECT_TRUE(runtest::layer3_bitrates(testsupport::read_file(b + ".mp3")));
    EXPECT_FALSE(QFileInfo::exists(c + ".mp3"));
    EXPECT_EQ(dialog.job_list()->topLevelItemCount(), 0);
}

// QUIT in the second of three jobs: the first output stays, the second is deleted, the third is
// never made, and the window closes once.
TEST(RunBatch, QuitDuringARunStopsItAndClosesTheWindow) {
    Folder f;
    MainDialog dialog;
    dialog.show();
    const QString a = f.wav("a.wav"), b = f.wav("b.wav", 2.0), c = f.wav("c.wav");
    const QByteArray b_source = testsupport::read_file(b);
    for (const QString& s : {a, b, c}) dialog.add_job(s);
    // Counts how often the dialog really finishes. During the run done() merely records the
    // request, so the one signal comes from run_batch() after the run has stopped.
    QSignalSpy finished(&dialog, &QDialog::finished);
    int passes_in_b = 0;
    run_sampling(dialog, [&] {
        // The counter advances only in the second job, and == 10 makes it a single click. Two
        // seconds are about 76 frames, so the tenth pass falls well inside the job, with its
        // output begun but not complete.
        if (dialog.current_job() == 1 && ++passes_in_b == 10) dialog.quit_button()->click();
        EXPECT_TRUE(dialog.isVisible() || !dialog.running());
    });
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    // The result of the click was kept in stop_result_ while the run wound down and is handed to
    // QDialog::done() at the end.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(runtest::layer3_bitrates(testsupport::read_file(a + ".mp3")));
    EXPECT_FALSE(QFileInfo::exists(b + ".mp3"));
    EXPECT_FALSE(QFileInfo::exists(c + ".mp3"));
    EXPECT_EQ(testsupport::read_file(b), b_source);
}

// ---- every core ----------------------------------------------------------------

namespace {

// What the window shows on one pass of its event loop.
struct Shown {
    // Every part of the window that a run changes. Runs on different numbers of cores are compared
    // pass by pass on these values.
    QString count, status, title;
    int rows, value, maximum;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.count.toStdString() << ", " << s.status.toStdString() << ", "
              << s.title.toStdString() << ", " << s.rows << " rows, " << s.value << "/" << s.maximum
              << "}";
}

struct WindowRun {
    std::vector<Shown> shown;  // one entry per pass the run pumped
    std::map<QString, QByteArray> outputs;
};

// START WORKING on `cores` over sources of different bit rates, a 22 kHz mono
// one last; the third job's bit rate is changed while the first is shown.
WindowRun run_window_on(Folder& f, unsigned cores) {
    // Declared before the dialog, so the core count holds until the dialog is gone.
    const Cores chosen(cores);
    MainDialog dialog;
    dialog.show();
    const QStringList sources = {f.wav("a.wav", 1.0), f.wav("b.wav", 0.4), f.wav("c.wav", 0.5),
                                 runtest::write_wav(f.home.path("music/d.wav"), 1, 22050, 0.6)};
    // The caller passes the same folder for each core count. Without the removal an output of the
    // previous run could stand in for one that this run failed to write.
    for (const QString& s : sources) QFile::remove(s + ".mp3");
    for (const QString& s : sources) dialog.add_job(s);
    dialog.jobs()[1].bit_rate = 192;
    WindowRun run;
    int passes = 0;
    run_sampling(dialog, [&] {
        // On several cores the third job may already be under way at its old rate of 128 when this
        // change comes. Its file must still come out at 160, as it does on one core, where the job
        // has not begun. && counts passes of the first job only.
        if (dialog.current_job() == 0 && ++passes == 4) dialog.jobs()[2].bit_rate = 160;
        run.shown.push_back({dialog.count_line()->text(), dialog.status_line()->text(),
                             dialog.windowTitle(), dialog.job_list()->topLevelItemCount(),
                             dialog.progress_bar()->value(), dialog.progress_bar()->maximum()});
    });
    for (const QString& s : sources) {
        const QString name = QFileInfo(s).fileName() + ".mp3";
        run.outputs[name] = testsupport::read_file(s + ".mp3");
        EXPECT_FALSE(run.outputs[name].isEmpty()) << name.toStdString();
    }
    // Names that begin with a dot are hidden files, so without QDir::Hidden the listing would be
    // empty even if temporary files were left.
    EXPECT_EQ(QDir(f.home.path("music")).entryList({".*.part"}, QDir::Files | QDir::Hidden),
              QStringList());
    return run;
}

}  // namespace

TEST(RunBatchOnEveryCore, TheWindowShowsAndWritesWhatOneCoreDoes) {
    Folder f;
    const WindowRun one = run_window_on(f, 1);
    // The shortest source, 0.4 s, has 17640 samples or 15.3 frames, which gives at least 15 passes
    // for each of the four jobs. The check also guards front() on the next line.
    ASSERT_GE(one.shown.size(), 4u * 15);
    EXPECT_EQ(one.shown.front().count, "Chewing File 1 of 4");
    for (unsigned cores : {2u, 4u}) {
        const WindowRun many = run_window_on(f, cores);
        // Compares whole sequences, so the number of passes must agree as well as what each one
        // showed. Work done ahead on other cores may not become visible early.
        EXPECT_EQ(many.shown, one.shown) << cores << " cores";
        EXPECT_EQ(many.outputs, one.outputs) << cores << " cores";
    }
    EXPECT_THAT(runtest::layer3_bitrates(one.outputs.at("b.wav.mp3")),
                testing::Optional(testing::Each(192)));
    EXPECT_THAT(runtest::layer3_bitrates(one.outputs.at("c.wav.mp3")),
                testing::Optional(testing::Each(160)));
}

TEST(RunBatchOnEveryCore, QuitStopsTheWorkersAheadAndLeavesNoTemporaryFile) {
    // As many cores as jobs, so the later sources can be in work while the first is still shown.
    // At two seconds each they are unlikely to be finished when QUIT comes.
    const Cores chosen(4);
    Folder f;
    MainDialog dialog;
    dialog.show();
    const QStringList sources = {f.wav("a.wav"), f.wav("b.wav", 2.0), f.wav("c.wav", 2.0),
                                 f.wav("d.wav", 2.0)};
    for (const QString& s : sources) dialog.add_job(s);
    int passes_in_b = 0;
    run_sampling(dialog, [&] {
        if (dialog.current_job() == 1 && ++passes_in_b == 10) dialog.quit_button()->click();
    });
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(runtest::layer3_bitrates(testsupport::read_file(sources[0] + ".mp3")));
    // The jobs after the first must leave no output, even where a worker had already encoded part
    // of them ahead of their turn.
    for (qsizetype i = 1; i < sources.size(); ++i)
        EXPECT_FALSE(QFileInfo::exists(sources[i] + ".mp3")) << i;
    EXPECT_EQ(QDir(f.home.path("music")).entryList({".*.part"}, QDir::Files | QDir::Hidden),
              QStringList());
    // run_batch() owns its helper thread in a local scope, and the workers ahead must be gone too
    // by the time it returns.
    EXPECT_TRUE(run_threads().empty());
}

// ---- priority ----------------------------------------------------------------

namespace {

// The defaults are values no thread can report: policies are not negative and nice ends at 19. A
// run whose thread was never seen therefore fails the comparison instead of passing by accident.
struct Seen {
    int policy = -1;
    int nice = 99;
};

// The run's thread as the system reports it during the run, for one setting.
Seen run_at(std::int32_t priority_index) {
    Folder f;
    MainDialog dialog;
    dialog.settings().priority_index = priority_index;
    dialog.add_job(f.wav("a.wav", 0.3));
    Seen seen;
    run_sampling(dialog, [&] {
        // The helper may be missing on a pass, which then leaves the last reading in place. The
        // result is the thread's state when it was last seen.
        if (const pid_t tid = run_thread()) {
            const auto s = thread_scheduling(tid);
            seen = {s.policy, s.nice};
        }
    });
    return seen;
}

}  // namespace

TEST(RunBatchPriority, TheRunWorksAtTheChosenPriorityAndTheWindowStaysNormal) {
    const bool privileged = geteuid() == 0;
    // Normal is the nice value the tests were started with (0, or more
    // under `nice`); the scale counts from there.
    const int normal = normal_nice();
    // Nice values are limited to -20 ... 19. Started under nice 15, a step of +10 gives 25, which
    // becomes 19.
    const auto at = [&](int step) { return std::clamp(normal + step, -20, 19); };
    // Lowering a nice value needs privilege. For an ordinary user the system refuses it and the
    // run stays at the value it was started with.
    const auto raised = [&](int step) { return privileged ? at(step) : normal; };
    struct Case {
        std::int32_t index;
        int policy;
        int nice;
    };
    // From a normal of 0 the scale is 10, 5, 0, -5, -10 for the indexes 1 to 5, the last two when
    // privileged. Index 0 uses the idle policy instead of a step, and 6 and -1 lie outside the
    // scale and change nothing.
    for (const Case& c : {Case{0, SCHED_IDLE, 19}, Case{1, SCHED_OTHER, at(10)},
                          Case{2, SCHED_OTHER, at(5)}, Case{3, SCHED_OTHER, normal},
                          Case{4, SCHED_OTHER, raised(-5)}, Case{5, SCHED_OTHER, raised(-10)},
                          Case{6, SCHED_OTHER, normal}, Case{-1, SCHED_OTHER, normal}}) {
        const Seen seen = run_at(c.index);
        EXPECT_EQ(seen.policy, c.policy) << "priority index " << c.index;
        EXPECT_EQ(seen.nice, c.nice) << "priority index " << c.index;
        // After every run: the window's thread at normal, no run thread left.
        const auto window = thread_scheduling(current_thread_id());
        EXPECT_EQ(window.policy, SCHED_OTHER);
        EXPECT_EQ(window.nice, normal);
        EXPECT_EQ(run_thread(), 0);
    }
}

namespace {

// Takes away what lets this thread raise a priority: CAP_SYS_NICE (which root
// has) and the nice limit.
void drop_nice_privilege() {
    // The lowest nice value an unprivileged thread may choose is 20 minus this limit, so 0 permits
    // no raising. The hard limit goes down as well, which is one reason to do this in a child
    // process.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NICE, &none);
    // The pid 0 means the calling thread. Version 3 of the interface splits the capabilities over
    // two 32-bit sets, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        // The division picks the set and the remainder the bit. The bit has to leave both sets,
        // because a capability still permitted could be made effective again. Threads started
        // afterwards inherit the reduced sets.
        data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
        syscall(SYS_capset, &header, data);
    }
}

[[noreturn]] void refused_priority_child() {
    drop_nice_privilege();
    const pid_t me = current_thread_id();
    // Proves first that the system really refuses. If raising still worked, the run below would
    // show nothing, so the child ends with a code of its own.
    if (set_thread_priority(me, ThreadPriority::highest)) {
        std::fprintf(stderr, "raising was not refused\n");
        std::exit(4);
    }
    const Seen seen = run_at(5);
    std::fprintf(stderr, "run at policy %d, %s normal\n", seen.policy,
                 seen.nice == normal_nice() ? "at" : "not at");
    // 0 tells the parent that the run stayed at normal; 3 tells it that the policy or the nice
    // value was different.
    std::exit(seen.policy == SCHED_OTHER && seen.nice == normal_nice() ? 0 : 3);
}

}  // namespace

TEST(RunBatchPriority, EveryWorkerOfARunOnSeveralCoresWorksAtTheChosenPriority) {
    const Cores chosen(3);
    Folder f;
    MainDialog dialog;
    dialog.settings().priority_index = 1;  // LOWEST
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) dialog.add_job(f.wav(name, 0.5));
    // Collects the nice values of all run threads over all passes. A set with a single value means
    // that no thread was ever seen at another priority, not even just after its start.
    std::set<int> nices;
    std::size_t most_threads = 0;
    run_sampling(dialog, [&] {
        const std::vector<pid_t> threads = run_threads();
        most_threads = std::max(most_threads, threads.size());
        for (pid_t tid : threads) nices.insert(thread_scheduling(tid).nice);
    });
    EXPECT_GE(most_threads, 4u);  // the one-core helper and three workers
    // LOWEST is ten steps above normal: 10 when the tests run at nice 0, and never more than 19.
    EXPECT_THAT(nices, ElementsAre(std::clamp(normal_nice() + 10, -20, 19)));
    EXPECT_TRUE(run_threads().empty());
}

TEST(RunBatchPriorityDeathTest, ARefusedPriorityLeavesTheRunAtNormal) {
    // The child gives up its privileges for good, so the test process and the tests after it keep
    // theirs. Policy 0 is SCHED_OTHER on Linux.
    EXPECT_EXIT(refused_priority_child(), testing::ExitedWithCode(0), "run at policy 0, at normal");
}

// ---- failures -------------------------------------------------------------------

namespace {

// Runs the job; the process ends in the failure, after the message box.
[[noreturn]] void run_failing(const QString& source, const QString& extension) {
    platform::ScriptedPrompter prompter;
    // Copies each box to stderr, where the parent's pattern can read it. The final field is 1 when
    // the icon is the exclamation mark.
    prompter.on_message([](const platform::MessageRequest& m) {
        std::fprintf(stderr, "box %s|%s|%d\n", m.caption.toUtf8().constData(),
                     m.text.toUtf8().constData(), m.icon == platform::MessageIcon::Exclamation);
    });
    MainDialog dialog;
    dialog.show();
    dialog.settings().output_extension = extension;
    dialog.add_job(source);
    dialog.run_batch();
    // Reached only when the run did not fail. The exit code 0 then contradicts the expected 1 and
    // the test reports it.
    std::exit(0);
}

}  // namespace

TEST(RunBatchDeathTest, FailuresAreShownInASornaviBoxBeforeTheProcessEnds) {
    Folder f;
    const QString source = f.wav("x.wav");
    const QByteArray before = testsupport::read_file(source);
    // The output's name is the source's name plus the extension, so an empty extension names the
    // source itself. The run must fail instead of writing over it. The pattern also fixes the
    // order: the line on stderr first, then the box.
    EXPECT_EXIT(run_failing(source, ""), testing::ExitedWithCode(1),
                "Error writing mp3 file!\nbox Sornavi\\|Error writing mp3 file!\\|1\n");
    // The child works on the same files, so the parent can check here what it left behind.
    EXPECT_EQ(testsupport::read_file(source), before);

    EXPECT_EXIT(
        run_failing(f.home.path("music/gone.wav"), ".mp3"), testing::ExitedWithCode(1),
        "Could not find \".*gone.wav\".\nbox Sornavi\\|Could not find \".*gone.wav\".\\|1\n");
    // A source the reader refuses (three channels of 16-bit samples): the
    // reader's own line and code.
    const QString three = f.home.path("music/three.wav");
    testsupport::write_file(three, QByteArray::fromStdString(audio::fixtures::wav(
                                       3, 44100, audio::fixtures::Samples(300))));
    EXPECT_EXIT(run_failing(three, ".mp3"), testing::ExitedWithCode(1),
                "Sound data is not mono or stereo in \".*three.wav\".\nbox Sornavi\\|");
    // A source that says it is FLAC but cannot be decoded: the line in the
    // box, and no output begun for it.
    const QString broken = f.home.path("music/broken.flac");
    // The four letters that open a FLAC stream, followed by zeros where the stream's description
    // should be: enough to be recognised, not enough to decode.
    const QByteArray broken_bytes = QByteArray("fLaC") + QByteArray(30, '\0');
    testsupport::write_file(broken, broken_bytes);
    // The reason after the colon is matched loosely, as any text up to the end of the line. The
    // same line must then appear in the box.
    EXPECT_EXIT(run_failing(broken, ".mp3"), testing::ExitedWithCode(1),
                "Could not decode \".*broken.flac\": [^\n]+\nbox Sornavi\\|Could not decode "
                "\".*broken.flac\": [^|]+\\|1\n");
    EXPECT_FALSE(QFile::exists(broken + ".mp3"));
    EXPECT_EQ(testsupport::read_file(broken), broken_bytes);
}

namespace {

// START WORKING over a.wav and the job `replaced`, whose file became
// something else than a regular file after it was added, on `cores`; the
// process ends in that job's failure. A zero-interval timer counts the passes
// of the window's event loop while the run goes on, and the message box says
// whether there were any. Should the run ever wait for the job instead, the
// alarm ends the process with another code.
[[noreturn]] void run_replaced(Folder& f, unsigned cores, const QString& replaced,
                               const std::function<void()>& replace) {
    const Cores chosen(cores);
    ::alarm(20);
    int passes = 0;
    platform::ScriptedPrompter prompter;
    prompter.on_message([&](const platform::MessageRequest& m) {
        std::fprintf(stderr, "box %s|%s|%s, %s\n", m.caption.toUtf8().constData(),
                     m.text.toUtf8().constData(), passes > 0 ? "pumped" : "not pumped",
                     QFileInfo::exists(f.home.path("music/a.wav.mp3")) &&
                             !QFileInfo::exists(replaced + ".mp3")
                         ? "a written"
                         : "not as expected");
    });
    MainDialog dialog;
    dialog.show();
    dialog.add_job(f.wav("a.wav", 0.3));
    dialog.add_job(replaced);
    replace();
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { passes += dialog.running() ? 1 : 0; });
    timer.start();
    dialog.run_batch();
    std::exit(0);
}

}  // namespace

// A job's file that became a pipe, a device or a folder between adding and
// START WORKING is refused when its turn comes, as a source that cannot be
// opened, without waiting for a writer that never comes: the window pumps
// its events until then, shows the line and the process ends with code 1.
TEST(RunBatchDeathTest, AJobWhoseFileIsNoLongerARegularFileIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> replace;
    };
    const Case cases[] = {
        {"a pipe",
         [](const QString& path) {
             QFile::remove(path);
             ::mkfifo(QFile::encodeName(path).constData(), 0600);
         }},
        {"a device",
         [](const QString& path) {
             QFile::remove(path);
             QFile::link("/dev/zero", path);
         }},
        {"a folder",
         [](const QString& path) {
             QFile::remove(path);
             QDir().mkdir(path);
         }},
    };
    for (const unsigned cores : {1u, 2u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(cores) + " cores");
            Folder f;
            const QString b = f.wav("b.wav");
            EXPECT_EXIT(run_replaced(f, cores, b, [&] { c.replace(b); }),
                        testing::ExitedWithCode(1),
                        "Could not find \".*b.wav\".\nbox Sornavi\\|Could not find "
                        "\".*b.wav\".\\|pumped, a written\n");
        }
    }
}

// The files of a dropped folder are encoded like any others, also one whose
// name is not UTF-8: the walk's bytes reach open() unchanged.
TEST(RunBatch, FilesOfADroppedFolderAreEncodedWhateverTheirNamesBytes) {
    Folder f;
    const QString a = f.wav("album/a.wav");
    const std::string album = QFile::encodeName(QFileInfo(a).absolutePath()).toStdString();
    // A lone 0xE9 is é in Latin-1 but an incomplete sequence in UTF-8, so this name would not
    // survive a trip through QString. It is kept as std::string throughout.
    const std::string latin1 = album + "/caf\xe9.wav";
    ASSERT_TRUE(std::filesystem::copy_file(QFile::encodeName(a).toStdString(), latin1));
    MainDialog dialog;
    // Only the folder's name passes through QString. The odd file name is met by the walk itself,
    // which hands it on as bytes.
    dialog.add_dropped(QFile::decodeName(album.c_str()));
    ASSERT_EQ(dialog.job_count(), 2u);
    dialog.run_batch();
    // Reads by byte path, which the Latin-1 name needs.
    const auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    };
    const std::string first = read(album + "/a.wav.mp3");
    EXPECT_TRUE(runtest::layer3_bitrates(QByteArray::fromStdString(first)));
    // Both sources hold the same sound, so equal outputs show that the odd name changed nothing
    // but the file's name.
    EXPECT_EQ(read(latin1 + ".mp3"), first);
    std::filesystem::remove(latin1 + ".mp3");
    std::filesystem::remove(latin1);
}
