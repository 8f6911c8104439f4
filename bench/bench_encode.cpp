// Encoding throughput of the ways this project can turn a WAV file into an
// MP3, side by side in one run: repetitions are interleaved so that a busy
// machine slows every contender alike. Prints each contender's median and
// best wall time and median CPU time (its own and its child processes'), and
// its throughput relative to the plain library loop by each.
//
// The contenders: the plain library loop (the baseline), EncoderStream
// alone, sornavi-batch with one job, the window's START WORKING (offscreen),
// the lame program and ffmpeg with libmp3lame, all with the same settings
// and no tag; then a batch of four such files through sornavi-batch with one
// job at a time and with two, the plain loop on two threads (what the
// machine itself gives two jobs at a time), the window's run on one core
// and on two, and the lame program over the four files one after another and
// two at once. A batch row's ratio is the throughput of its four files
// against four runs of the plain loop. The window on two cores against
// sornavi-batch -j 1 is also given as a share of the ceiling, two lame
// programs at once against one after another, paired per repetition. Below
// the table, each row's context switches and the idle and stolen time of the
// bench's cores, which the host's speed moves less than wall time. The
// window is shown while it runs; for what a user's window costs, run the
// bench under Xvfb with QT_QPA_PLATFORM=xcb, pinned to two cores (taskset).
//
// Last, the same audio as FLAC, M4A (AAC) and MP3: sornavi-batch on each
// against sornavi-batch on the WAV (wall and CPU time) and ffmpeg encoding
// from the FLAC; and the reader's peak memory on one-minute and two-hour
// sources. --sources runs only these.
//
// To add a contender, append a row to contenders() with a function that
// encodes job.sources (one file, or four for a batch row) into job.outputs
// with job.settings.
//
//   bench_encode [--seconds N] [--reps N] [--bitrate K] [--level L] [--sources] [--features]
//                [--startup [--before-batch PATH] [--before-window PATH]]
//                [--verify [--music WAV]] [--window]
//
// --verify measures only what --verify and --check cost: each against the
// same encoding without it, at -V 2 and at -b 128 -q 1 (compare_verification).
// --music encodes a WAV of recorded music instead of the generated material
// (bench/music_wav.sh makes the one the figures in bench/README.md were taken
// on, from a public set of FLAC files).
//
// --window measures only the four-file rows of the window on two cores and
// what it is held to (sornavi-batch -j 1 and -j 2, the lame programs, the
// window on one core).
//
// --sources measures only the decoded sources and their memory. At its end
// (or alone, with --features) what a music library asks for: -V 2 against the
// lame program's -V 2, --replaygain against the same run without it, and a tag
// with a 1 MB cover against none (compare_library_features).
//
// --startup measures what a start costs instead (compare_startup): --help and
// a one-second WAV through sornavi-batch against the lame program, wall time
// and peak memory, and the window's time to its main window (on Xvfb);
// --before-batch and --before-window add an earlier build's programs.
//
// With --library N it measures a music library instead (library_bench): N
// one-second WAVs in a tree, sornavi-batch's whole pipeline (walk, temporary
// file, flush, rename) against the plain loop on as many threads as cores.

#include <fcntl.h>
#include <lame/lame.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder/app/main_dialog.h"
#include "encoder/audio/encoder_stream.h"
#include "encoder/audio/output_verifier.h"
#include "encoder/audio/sound_reader.h"
#include "encoder/cli/batch_command.h"
#include "encoder/cli/options.h"
#include "encoder/core/ahead_run.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/scheduling.h"
#include "platform/settings/settings_store.h"
#include "testsupport/temp_env.h"
#include "testsupport/x11_session.h"

extern char** environ;

namespace {

struct BenchJob {
    // 16-bit stereo 44100 Hz WAVs with a 44-byte header: one, or four copies
    // for a batch row.
    std::vector<std::string> sources;
    std::vector<std::string> outputs;  // one per source
    audio::EncodeSettings settings;
    int seconds;
    const std::string& source() const { return sources[0]; }
    const std::string& output() const { return outputs[0]; }
};

struct Contender {
    const char* name;
    int files;  // 1, or 4 for a batch row
    std::function<bool(const BenchJob&)> run;
};

constexpr int kRate = 44100;

void put_le(std::string& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
}

// Music-like material: a few tones and some noise, different on each channel,
// so the encoder does real work.
bool write_source(const std::string& path, int seconds) {
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds) * kRate;
    std::string b = "RIFF";
    put_le(b, 36 + frames * 4, 4);
    b += "WAVEfmt ";
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, 2, 2);
    put_le(b, kRate, 4);
    put_le(b, kRate * 4, 4);
    put_le(b, 4, 2);
    put_le(b, 16, 2);
    b += "data";
    put_le(b, frames * 4, 4);
    std::mt19937 random(154);
    std::normal_distribution<double> noise(0.0, 600.0);
    b.reserve(b.size() + frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double base =
            5000 * std::sin(2 * std::numbers::pi * 220 * t) +
            2500 * std::sin(2 * std::numbers::pi * 1760 * t * (1 + 0.1 * std::sin(t)));
        put_le(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(base + noise(random))), 2);
        put_le(b,
               static_cast<std::uint16_t>(static_cast<std::int16_t>(
                   0.7 * base + 3000 * std::sin(2 * std::numbers::pi * 330 * t) + noise(random))),
               2);
    }
    std::ofstream out(path, std::ios::binary);
    out << b;
    return static_cast<bool>(out);
}

// The batch run's loop: one EncoderStream, caller-owned buffers; the tag
// first and the info tag frame last, where asked for.
bool run_encoder_stream_tagged(const BenchJob& job, const audio::SourceTags* tags) {
    audio::EncoderStream stream;
    stream.start(job.settings);
    stream.open_source(job.source());
    if (tags) stream.set_tags(*tags);
    stream.prepare();
    std::FILE* out = std::fopen(job.output().c_str(), "wb");
    if (!out) return false;
    const std::vector<unsigned char>& tag = stream.leading_tag();
    std::fwrite(tag.data(), 1, tag.size(), out);
    std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left, right;
    std::array<unsigned char, audio::MP3_BUFFER_BYTES> mp3;
    for (;;) {
        const int n = stream.read_frame(left, right);
        const int bytes = stream.encode(left, right, n, mp3);
        if (bytes < 0) return false;
        std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out);
        if (n == 0) break;
    }
    const int bytes = stream.finish(mp3);
    if (bytes < 0) return false;
    std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out);
    const std::vector<unsigned char>& info = stream.info_frame();
    if (!info.empty()) {
        std::fseek(out, static_cast<long>(tag.size()), SEEK_SET);
        std::fwrite(info.data(), 1, info.size(), out);
    }
    std::fclose(out);
    stream.close_source();
    // --verify's work, as the run does it before the rename.
    if (job.settings.verify) return audio::verify_mp3(job.output(), stream.expectation()).empty();
    return true;
}
bool run_encoder_stream(const BenchJob& job) {
    return run_encoder_stream_tagged(job, nullptr);
}

// What anyone would write with the library alone: the same settings, the
// samples handed over interleaved as they lie in the file.
bool run_plain_lame(const BenchJob& job) {
    std::FILE* in = std::fopen(job.source().c_str(), "rb");
    std::FILE* out = std::fopen(job.output().c_str(), "wb");
    if (!in || !out) return false;
    std::fseek(in, 44, SEEK_SET);
    // The library fills shared tables while it sets up; two loops at once
    // must not do that together.
    static std::mutex setup;
    std::unique_lock setting_up(setup);
    lame_t lame = lame_init();
    lame_set_brate(lame, static_cast<int>(job.settings.bitrate_kbps));
    lame_set_quality(lame,
                     static_cast<int>(std::min<std::uint32_t>(job.settings.compression_level, 9)));
    lame_set_mode(lame, static_cast<MPEG_mode>(job.settings.channel_mode));
    lame_set_VBR(lame, vbr_off);
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_num_channels(lame, 2);
    lame_set_in_samplerate(lame, kRate);
    lame_set_num_samples(lame, static_cast<unsigned long>(job.seconds) * kRate);
    if (lame_init_params(lame) < 0) return false;
    setting_up.unlock();
    const int frame = lame_get_framesize(lame);
    std::vector<short> pcm(2 * static_cast<std::size_t>(frame));
    std::vector<unsigned char> mp3(audio::MP3_BUFFER_BYTES);
    for (;;) {
        const auto got =
            std::fread(pcm.data(), 2 * sizeof(short), static_cast<std::size_t>(frame), in);
        const int bytes = lame_encode_buffer_interleaved(lame, pcm.data(), static_cast<int>(got),
                                                         mp3.data(), static_cast<int>(mp3.size()));
        if (bytes < 0) return false;
        std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out);
        if (got == 0) break;
    }
    const int bytes = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    std::fwrite(mp3.data(), 1, static_cast<std::size_t>(std::max(bytes, 0)), out);
    lame_close(lame);
    std::fclose(in);
    std::fclose(out);
    return bytes >= 0;
}

// The plain loop on several threads at once, the files handed out in turn:
// what the machine gives two jobs at a time, with nothing of ours in the way.
std::function<bool(const BenchJob&)> run_plain_lame_threads(unsigned threads) {
    return [threads](const BenchJob& job) {
        std::vector<std::thread> workers;
        std::vector<char> ok(threads, 1);
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&job, &ok, t, threads] {
                for (std::size_t i = t; i < job.sources.size(); i += threads) {
                    const BenchJob one{
                        {job.sources[i]}, {job.outputs[i]}, job.settings, job.seconds};
                    ok[t] = ok[t] && run_plain_lame(one);
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        return std::all_of(ok.begin(), ok.end(), [](char good) { return good != 0; });
    };
}

// Runs a program with its output thrown away; true when it exits with 0.
bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Outputs land beside their sources with this extension, then move to where
// the bench compares them.
constexpr char kSideExtension[] = ".sbx";

bool collect_outputs(const BenchJob& job) {
    for (std::size_t i = 0; i < job.sources.size(); ++i)
        if (std::rename((job.sources[i] + kSideExtension).c_str(), job.outputs[i].c_str()) != 0)
            return false;
    return true;
}

std::vector<std::string> settings_args(const audio::EncodeSettings& settings) {
    static const char* const modes[] = {"stereo", "joint", "dual", "mono"};
    return {"-b", std::to_string(settings.bitrate_kbps),
            "-q", std::to_string(settings.compression_level),
            "-m", modes[settings.channel_mode % 4]};
}

// sornavi-batch, as a user runs it: one process, all files on its line.
std::function<bool(const BenchJob&)> run_sornavi_batch(int jobs) {
    return [jobs](const BenchJob& job) {
        std::vector<std::string> args = {SORNAVI_BATCH_PATH,   "--quiet", "-j",
                                         std::to_string(jobs), "-e",      kSideExtension};
        for (const std::string& arg : settings_args(job.settings)) args.push_back(arg);
        args.insert(args.end(), job.sources.begin(), job.sources.end());
        return run_program(args) && collect_outputs(job);
    };
}

// START WORKING in Sornavi's main window on the offscreen platform: the
// window's face, its helper thread and its event pumping. NORMAL puts it on
// the same footing as the others; the default BELOW NORMAL shows what the
// run's lowered priority costs.
bool run_window_at(const BenchJob& job, std::int32_t priority_index) {
    sornavi::MainDialog dialog;
    dialog.settings().default_bit_rate = job.settings.bitrate_kbps;
    dialog.settings().compression_level = job.settings.compression_level;
    dialog.settings().mode_index = static_cast<std::int32_t>(job.settings.channel_mode);
    dialog.settings().output_extension = QString::fromLatin1(kSideExtension);
    dialog.settings().priority_index = priority_index;
    for (const std::string& source : job.sources) dialog.add_job(QString::fromStdString(source));
    // Shown, so that every frame's progress and title are painted as the
    // user's window paints them (on a real display under QT_QPA_PLATFORM=xcb).
    dialog.show();
    dialog.run_batch();
    return dialog.job_count() == 0 && collect_outputs(job);
}
bool run_window(const BenchJob& job) {
    return run_window_at(job, 3);
}
// The window's run at NORMAL on a given number of cores.
std::function<bool(const BenchJob&)> run_window_on(unsigned cores) {
    return [cores](const BenchJob& job) {
        sornavi::set_run_cores(cores);
        const bool done = run_window_at(job, 3);
        sornavi::set_run_cores(0);
        return done;
    };
}
bool run_window_below_normal(const BenchJob& job) {
    return run_window_at(job, 2);
}

// The lame program with the batch run's settings: constant bit rate, the
// mode, no LAME/Xing tag (-t), no ID3 tag (none is asked for), no
// ReplayGain analysis (the library's default, which the program turns on).
bool run_lame_program(const BenchJob& job) {
    static const char* const modes[] = {"s", "j", "d", "m"};
    return run_program({"lame", "--quiet", "-b", std::to_string(job.settings.bitrate_kbps), "--cbr",
                        "-q", std::to_string(std::min(job.settings.compression_level, 9u)), "-m",
                        modes[job.settings.channel_mode % 4], "-t", "--noreplaygain", job.source(),
                        job.output()});
}

// The lame program over a batch, `at_once` processes at a time, each taking
// the next file when it is done: at 2 against 1, what the machine itself gives
// two jobs at once (the ceiling the window's run on two cores is held to).
std::function<bool(const BenchJob&)> run_lame_programs(unsigned at_once) {
    return [at_once](const BenchJob& job) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> runners;
        for (unsigned r = 0; r < at_once; ++r) {
            runners.emplace_back([&] {
                for (std::size_t i; (i = next++) < job.sources.size();) {
                    const BenchJob one{
                        {job.sources[i]}, {job.outputs[i]}, job.settings, job.seconds};
                    if (!run_lame_program(one)) ok = false;
                }
            });
        }
        for (std::thread& runner : runners) runner.join();
        return ok.load();
    };
}

// ffmpeg with libmp3lame and the same settings: no Xing frame, no ID3 tags.
bool run_ffmpeg(const BenchJob& job) {
    const bool joint = job.settings.channel_mode == 1;
    return run_program({"ffmpeg",
                        "-nostdin",
                        "-loglevel",
                        "error",
                        "-y",
                        "-i",
                        job.source(),
                        "-c:a",
                        "libmp3lame",
                        "-b:a",
                        std::to_string(job.settings.bitrate_kbps) + "k",
                        "-compression_level",
                        std::to_string(std::min(job.settings.compression_level, 9u)),
                        "-joint_stereo",
                        joint ? "1" : "0",
                        "-write_xing",
                        "0",
                        "-id3v2_version",
                        "0",
                        "-write_id3v1",
                        "0",
                        "-map_metadata",
                        "-1",
                        "-f",
                        "mp3",
                        job.output()});
}

constexpr char kBatchOne[] = "4 files, -j 1";
constexpr char kBatchTwo[] = "4 files, -j 2";
constexpr char kLoopsTwo[] = "4 files, 2 loops at once";
constexpr char kWindowOne[] = "4 files, window, 1 core";
constexpr char kWindowTwo[] = "4 files, window, 2 cores";
constexpr char kLameOne[] = "4 files, lame, one by one";
constexpr char kLameTwo[] = "4 files, 2 lame at once";

// The first row is the baseline the others are measured against. With
// window_only, only the rows of the window's run on two cores and of what it
// is held to.
std::vector<Contender> contenders(bool window_only) {
    if (window_only)
        return {
            {"libmp3lame loop", 1, run_plain_lame}, {kBatchOne, 4, run_sornavi_batch(1)},
            {kBatchTwo, 4, run_sornavi_batch(2)},   {kLameOne, 4, run_lame_programs(1)},
            {kLameTwo, 4, run_lame_programs(2)},    {kWindowOne, 4, run_window_on(1)},
            {kWindowTwo, 4, run_window_on(2)},
        };
    return {
        {"libmp3lame loop", 1, run_plain_lame},
        {"EncoderStream", 1, run_encoder_stream},
        {"sornavi-batch -j 1", 1, run_sornavi_batch(1)},
        {"window's run", 1, run_window},
        {"window's run, BELOW NORMAL", 1, run_window_below_normal},
        {"lame program", 1, run_lame_program},
        {"ffmpeg", 1, run_ffmpeg},
        {kBatchOne, 4, run_sornavi_batch(1)},
        {kBatchTwo, 4, run_sornavi_batch(2)},
        {kLoopsTwo, 4, run_plain_lame_threads(2)},
        {kWindowOne, 4, run_window_on(1)},
        {kWindowTwo, 4, run_window_on(2)},
        {kLameOne, 4, run_lame_programs(1)},
        {kLameTwo, 4, run_lame_programs(2)},
    };
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// CPU seconds used so far by this process and its finished children.
double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    }
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Context switches so far of this process and its finished children:
// those where a thread waited, and those where it was put aside.
std::pair<long, long> context_switches() {
    long waited = 0, put_aside = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        waited += usage.ru_nvcsw;
        put_aside += usage.ru_nivcsw;
    }
    return {waited, put_aside};
}

// Seconds so far that the cores this process may run on spent idle, and
// that the host took from them (steal), from /proc/stat.
std::pair<double, double> idle_and_stolen_seconds() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return {0, 0};
    std::ifstream in("/proc/stat");
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double idle = 0, stolen = 0;
    for (std::string line; std::getline(in, line);) {
        unsigned cpu = 0;
        unsigned long long user, nice, system, idle_ticks, iowait, irq, softirq, steal;
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user,
                        &nice, &system, &idle_ticks, &iowait, &irq, &softirq, &steal) != 9 ||
            !CPU_ISSET(cpu, &mask))
            continue;
        idle += static_cast<double>(idle_ticks + iowait) / tick;
        stolen += static_cast<double>(steal) / tick;
    }
    return {idle, stolen};
}

// Wall and CPU seconds of each contender, one of each per repetition; and
// what the scheduler did meanwhile: context switches (waited, put aside) and
// idle and stolen seconds of the cores the bench may use.
struct Timings {
    std::vector<std::vector<double>> wall, cpu, waited, put_aside, idle, stolen;
};

// Runs count contenders once each per repetition, in turn, the order reversed
// every other repetition so that none always runs first or after the same one.
// run(c) runs contender c, saying on stderr what failed; false stops it all.
bool time_interleaved(std::size_t count, int reps, const std::function<bool(std::size_t)>& run,
                      Timings& out) {
    for (auto* rows : {&out.wall, &out.cpu, &out.waited, &out.put_aside, &out.idle, &out.stolen})
        rows->assign(count, {});
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t c = rep % 2 ? count - 1 - k : k;
            const auto [waited_begin, put_aside_begin] = context_switches();
            const auto [idle_begin, stolen_begin] = idle_and_stolen_seconds();
            const double cpu_begin = cpu_seconds();
            const auto begin = std::chrono::steady_clock::now();
            if (!run(c)) return false;
            out.wall[c].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            out.cpu[c].push_back(cpu_seconds() - cpu_begin);
            const auto [idle_end, stolen_end] = idle_and_stolen_seconds();
            const auto [waited_end, put_aside_end] = context_switches();
            out.idle[c].push_back(idle_end - idle_begin);
            out.stolen[c].push_back(stolen_end - stolen_begin);
            out.waited[c].push_back(static_cast<double>(waited_end - waited_begin));
            out.put_aside[c].push_back(static_cast<double>(put_aside_end - put_aside_begin));
        }
    }
    return true;
}

// ---- a music library: many short files in a tree -------------------------------------

// The per-file overhead of sornavi-batch on a whole library: `files`
// one-second WAVs in nested folders (20 files to an album, 5 albums to an
// artist), encoded with -k -o into a mirrored tree on every core, against
// the plain library loop on as many threads over the same files into the same
// tree (its folders made beforehand). sornavi-batch runs in this process, so
// no program start is counted, and once with the flush to disk before each
// rename and once without, to show what the flush costs. Repetitions are
// interleaved; the outputs of every row are compared with the loop's.
int library_bench(int files, int reps, const audio::EncodeSettings& settings) {
    const unsigned cores = sornavi::usable_cores();
    std::string folder_template =
        (std::filesystem::temp_directory_path() / "bench_library-XXXXXX").string();
    if (!mkdtemp(folder_template.data())) return 1;
    const std::filesystem::path folder = folder_template;
    const std::filesystem::path tree = folder / "Music";
    const std::string one = (folder / "one.wav").string();
    if (!write_source(one, 1)) return 1;
    std::vector<std::string> relative;
    for (int i = 0; i < files; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "artist %02d/album %d/track %02d.wav", i / 100, i / 20 % 5,
                      i % 20);
        relative.push_back(name);
        std::filesystem::create_directories((tree / name).parent_path());
        std::filesystem::copy_file(one, tree / name);
    }
    std::sort(relative.begin(), relative.end());

    const auto loop = [&](const std::filesystem::path& out) {
        for (const std::string& r : relative)
            std::filesystem::create_directories((out / r).parent_path());
        const auto begin = std::chrono::steady_clock::now();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> ok{true};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < cores; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < relative.size();) {
                    const BenchJob job{{(tree / relative[i]).string()},
                                       {(out / relative[i]).replace_extension(".mp3").string()},
                                       settings,
                                       1};
                    if (!run_plain_lame(job)) ok = false;
                }
            });
        for (std::thread& worker : workers) worker.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return ok ? seconds : -1;
    };
    const auto batch = [&](const std::filesystem::path& out, bool flush) {
        static const char* const modes[] = {"stereo", "joint", "dual", "mono"};
        const std::vector<std::string> args = {"sornavi-batch",
                                               "--quiet",
                                               "-k",
                                               "-j",
                                               std::to_string(cores),
                                               "-b",
                                               std::to_string(settings.bitrate_kbps),
                                               "-q",
                                               std::to_string(settings.compression_level),
                                               "-m",
                                               modes[settings.channel_mode % 4],
                                               "-o",
                                               out.string(),
                                               tree.string()};
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        const auto begin = std::chrono::steady_clock::now();
        const sornavi::ParseOutcome parsed =
            sornavi::parse_command_line(static_cast<int>(argv.size()), argv.data());
        if (!parsed.run) return -1.0;
        sornavi::OutputFile::set_flush_to_disk(flush);
        const int code = sornavi::run_batch_command(*parsed.run);
        sornavi::OutputFile::set_flush_to_disk(true);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return code == 0 ? seconds : -1;
    };

    struct Row {
        const char* name;
        std::function<double(const std::filesystem::path&)> run;
        std::vector<double> times;
    };
    std::vector<Row> rows = {
        {"libmp3lame loop, threads", loop, {}},
        {"sornavi-batch -k -o, flush", [&](const auto& out) { return batch(out, true); }, {}},
        {"sornavi-batch -k -o, no flush", [&](const auto& out) { return batch(out, false); }, {}},
    };
    std::printf("%d one-second WAVs in a tree, %u kbit/s, level %u, %d repetitions, %u threads\n",
                files, settings.bitrate_kbps, settings.compression_level, reps, cores);
    std::printf("load average before: %s\n", load_average().c_str());
    bool same = true;
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::size_t r = rep % 2 ? rows.size() - 1 - k : k;
            const std::filesystem::path out = folder / ("out" + std::to_string(r));
            std::filesystem::remove_all(out);
            ::sync();  // nothing of the last row left for this one to flush
            const double seconds = rows[r].run(out);
            if (seconds < 0) {
                std::fprintf(stderr, "%s failed\n", rows[r].name);
                return 1;
            }
            rows[r].times.push_back(seconds);
        }
        // Below -o an output is named with the source's extension replaced.
        for (const std::string& file : relative) {
            const std::filesystem::path mp3 = std::filesystem::path(file).replace_extension(".mp3");
            for (std::size_t r = 1; r < rows.size(); ++r)
                same = same && read_all((folder / ("out" + std::to_string(r)) / mp3).string()) ==
                                   read_all((folder / "out0" / mp3).string());
        }
    }
    std::printf("load average after:  %s\n", load_average().c_str());
    const double base = median(rows[0].times);
    const double base_best = *std::min_element(rows[0].times.begin(), rows[0].times.end());
    std::printf("%-30s %9s %9s %12s %12s %12s\n", "contender", "wall s", "best s", "ms per file",
                "overhead", "best overh.");
    for (const Row& row : rows) {
        const double m = median(row.times);
        const double b = *std::min_element(row.times.begin(), row.times.end());
        std::printf("%-30s %9.3f %9.3f %12.3f %11.1f%% %11.1f%%\n", row.name, m, b,
                    1000 * m / files, 100 * (m - base) / base, 100 * (b - base_best) / base_best);
    }
    std::printf("outputs %s the loop's\n", same ? "are byte for byte" : "differ from");
    std::filesystem::remove_all(folder);
    return same ? 0 : 1;
}

// ---- decoded sources ---------------------------------------------------------
// The same audio as FLAC, M4A (AAC) and MP3 through sornavi-batch against the
// WAV through it (what decoding costs, in wall and in CPU time) and ffmpeg
// encoding from the FLAC with the same settings, interleaved like the table
// above; then whether the FLAC's MP3 is the WAV's byte for byte.
bool compare_decoded_sources(const std::filesystem::path& folder, const std::string& wav,
                             const audio::EncodeSettings& settings, int seconds, int reps) {
    struct Made {
        std::string path;
        std::vector<std::string> codec;
    };
    const Made made[] = {
        {(folder / "source.flac").string(), {"-c:a", "flac"}},
        {(folder / "source.m4a").string(), {"-c:a", "aac", "-b:a", "192k"}},
        {(folder / "source.mp3").string(), {"-c:a", "libmp3lame", "-b:a", "192k"}}};
    for (const Made& m : made) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error",
                                         "-y",     "-i",       wav};
        args.insert(args.end(), m.codec.begin(), m.codec.end());
        args.push_back(m.path);
        if (!run_program(args)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", m.path.c_str());
            return false;
        }
    }
    struct Row {
        const char* name;
        std::string source;
        std::function<bool(const BenchJob&)> run;
    };
    const Row rows[] = {{"sornavi-batch, WAV", wav, run_sornavi_batch(1)},
                        {"sornavi-batch, FLAC", made[0].path, run_sornavi_batch(1)},
                        {"sornavi-batch, M4A (AAC)", made[1].path, run_sornavi_batch(1)},
                        {"sornavi-batch, MP3", made[2].path, run_sornavi_batch(1)},
                        {"ffmpeg, FLAC", made[0].path, run_ffmpeg}};
    constexpr std::size_t kRows = std::size(rows);
    std::printf("\nthe same %d s as FLAC, M4A and MP3, %d repetitions; load average before: %s\n",
                seconds, reps, load_average().c_str());
    Timings timings;
    const bool ran = time_interleaved(
        kRows, reps,
        [&](std::size_t r) {
            const BenchJob job{{rows[r].source},
                               {(folder / ("decoded-row" + std::to_string(r) + ".mp3")).string()},
                               settings,
                               seconds};
            if (rows[r].run(job)) return true;
            std::fprintf(stderr, "%s failed\n", rows[r].name);
            return false;
        },
        timings);
    if (!ran) return false;
    const auto& times = timings.wall;
    const auto& cpu = timings.cpu;
    std::printf("load average after: %s\n", load_average().c_str());
    std::printf("%-26s %10s %8s %8s %8s %9s %9s %11s\n", "contender", "bytes", "wall s", "best s",
                "cpu s", "best cpu", "cpu/WAV", "best cpu/WAV");
    const auto best = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    for (std::size_t r = 0; r < kRows; ++r)
        std::printf("%-26s %10ju %8.3f %8.3f %8.3f %9.3f %9.3f %11.3f\n", rows[r].name,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(rows[r].source)),
                    median(times[r]), best(times[r]), median(cpu[r]), best(cpu[r]),
                    median(cpu[r]) / median(cpu[0]), best(cpu[r]) / best(cpu[0]));
    // Each repetition's FLAC and WAV runs ran side by side: their own ratio.
    std::vector<double> flac_over_wav;
    for (int rep = 0; rep < reps; ++rep) flac_over_wav.push_back(cpu[1][rep] / cpu[0][rep]);
    std::printf("FLAC against WAV, CPU time, median of each repetition's ratio: %+.1f %%\n",
                100 * (median(flac_over_wav) - 1));
    const bool same = read_all((folder / "decoded-row1.mp3").string()) ==
                      read_all((folder / "decoded-row0.mp3").string());
    std::printf("the FLAC's MP3 %s the WAV's\n", same ? "is byte for byte" : "differs from");
    return same;
}

// ---- what a music library asks for -------------------------------------------
// VBR against the lame program at the same quality, ReplayGain against the
// same run without it, and a tag with a 1 MB cover against none, interleaved;
// CPU time (own and children's) is the figure that counts, as the wall time
// of a shared host drifts.
bool compare_library_features(const std::filesystem::path& folder, const std::string& wav,
                              const audio::EncodeSettings& settings, int seconds, int reps) {
    const std::string level = std::to_string(std::min(settings.compression_level, 9u));
    const auto batch = [&](std::vector<std::string> options) {
        return [options, level](const BenchJob& job) {
            std::vector<std::string> args = {
                SORNAVI_BATCH_PATH, "--quiet", "-j", "1", "-q", level, "-e", kSideExtension};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(job.source());
            return run_program(args) && collect_outputs(job);
        };
    };
    // The lame program as sornavi-batch -V 2 encodes: the same quality, no
    // ReplayGain analysis (which the program would add by default).
    const auto lame_vbr = [level](const BenchJob& job) {
        return run_program({"lame", "--quiet", "-V", "2", "-q", level, "--noreplaygain",
                            job.source(), job.output()});
    };
    audio::SourceTags tags;
    tags.title = "A title";
    tags.artist = "An artist";
    tags.album = "An album";
    // A JPEG header and a megabyte of picture data: the library takes it by
    // its first bytes, nobody decodes it here.
    tags.cover = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1 << 20, '\x55');
    tags.cover_mime = "image/jpeg";
    audio::EncodeSettings vbr = settings;
    vbr.vbr_quality = 2;
    vbr.channel_mode = 1;  // sornavi-batch's -V without -m: joint stereo, as lame's
    struct Row {
        const char* name;
        std::function<bool(const BenchJob&)> run;
    };
    const Row rows[] = {
        {"sornavi-batch -V 2", batch({"-V", "2"})},
        {"lame -V 2 --noreplaygain", lame_vbr},
        {"sornavi-batch -V 2 --replaygain", batch({"-V", "2", "--replaygain"})},
        {"EncoderStream -V 2", [&](const BenchJob& job) { return run_encoder_stream(job); }},
        {"EncoderStream -V 2, 1 MB cover",
         [&](const BenchJob& job) { return run_encoder_stream_tagged(job, &tags); }},
        {"sornavi-batch -b 128", batch({"-b", "128"})},
        {"sornavi-batch -b 128 --replaygain", batch({"-b", "128", "--replaygain"})},
        // The loudness in process too: without a program's start and end
        // around it, its share of the encoding drifts less on a shared host.
        {"EncoderStream -V 2 --replaygain",
         [&](const BenchJob& job) {
             BenchJob measured = job;
             measured.settings.replaygain = true;
             return run_encoder_stream(measured);
         }},
    };
    constexpr std::size_t kRows = std::size(rows);
    std::printf("\nwhat a music library asks for (%d s, quality %s, %d repetitions)\n", seconds,
                level.c_str(), reps);
    std::printf("load average before: %s\n", load_average().c_str());
    Timings timings;
    const bool ran = time_interleaved(
        kRows, reps,
        [&](std::size_t r) {
            const BenchJob job{{wav},
                               {(folder / ("feature-row" + std::to_string(r) + ".mp3")).string()},
                               vbr,
                               seconds};
            if (rows[r].run(job)) return true;
            std::fprintf(stderr, "%s failed\n", rows[r].name);
            return false;
        },
        timings);
    if (!ran) return false;
    const auto& times = timings.wall;
    const auto& cpu = timings.cpu;
    std::printf("load average after:  %s\n", load_average().c_str());
    std::printf("%-34s %9s %9s %9s %9s\n", "contender", "wall s", "best s", "cpu s", "best cpu");
    for (std::size_t r = 0; r < kRows; ++r)
        std::printf("%-34s %9.3f %9.3f %9.3f %9.3f\n", rows[r].name, median(times[r]),
                    *std::min_element(times[r].begin(), times[r].end()), median(cpu[r]),
                    *std::min_element(cpu[r].begin(), cpu[r].end()));
    // Each pair ran side by side in every repetition: the median of the
    // repetitions' own CPU ratios.
    const auto paired = [&](std::size_t a, std::size_t b) {
        std::vector<double> ratios;
        for (int rep = 0; rep < reps; ++rep) ratios.push_back(cpu[a][rep] / cpu[b][rep]);
        return median(ratios);
    };
    std::printf("CPU time of %s against %s: %.3f (limit 1.02)\n", rows[0].name, rows[1].name,
                paired(0, 1));
    std::printf("CPU time of %s against %s: %.3f (limit 1.03)\n", rows[2].name, rows[0].name,
                paired(2, 0));
    std::printf("CPU time of %s against %s: %.3f\n", rows[4].name, rows[3].name, paired(4, 3));
    std::printf("CPU time of %s against %s: %.3f (limit 1.03)\n", rows[6].name, rows[5].name,
                paired(6, 5));
    std::printf("CPU time of %s against %s: %.3f (limit 1.03)\n", rows[7].name, rows[3].name,
                paired(7, 3));
    // The frames are the same whatever the tag: sornavi-batch's -V 2 and the
    // in-process stream's.
    const bool same = read_all((folder / "feature-row0.mp3").string()) ==
                      read_all((folder / "feature-row3.mp3").string());
    std::printf("sornavi-batch -V 2 %s EncoderStream -V 2\n",
                same ? "is byte for byte" : "differs from");
    return same;
}

// ---- what proving the outputs costs ------------------------------------------
// --verify against the same run without it, at -V 2 and at -b 128 -q 1, and
// --check of each run's output against encoding it, interleaved; CPU time
// (own and children's) is the figure that counts.
bool compare_verification(const std::filesystem::path& folder, const std::string& wav,
                          const std::string& what, int reps) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool mirror = false;  // the four files of a small library instead of wav
        // In process instead of the program: EncoderStream with these settings.
        std::optional<audio::EncodeSettings> stream = std::nullopt;
    };
    const auto stream_settings = [](int vbr, bool verify) {
        audio::EncodeSettings settings;  // 128 kbit/s, level 1
        settings.vbr_quality = vbr;
        settings.verify = verify;
        return settings;
    };
    // A small library: four files in a folder, one run over all of them,
    // mirrored into another, as a user checks a copied mirror.
    const std::filesystem::path library = folder / "library", mirror = folder / "mirror";
    std::filesystem::create_directories(library);
    for (int i = 0; i < 4; ++i)
        std::filesystem::copy_file(wav, library / ("song" + std::to_string(i) + ".wav"),
                                   std::filesystem::copy_options::overwrite_existing);
    // Each encoding row writes its own output (the extension), which the
    // check rows then prove with the same options.
    const Row rows[] = {
        {"sornavi-batch -V 2", {"-V", "2", "-e", ".r0"}},
        {"sornavi-batch -V 2 --verify", {"-V", "2", "--verify", "-e", ".r1"}},
        {"sornavi-batch -V 2 --check", {"-V", "2", "--check", "-e", ".r1"}},
        {"sornavi-batch -b 128 -q 1", {"-b", "128", "-q", "1", "-e", ".r3"}},
        {"sornavi-batch -b 128 -q 1 --verify", {"-b", "128", "-q", "1", "--verify", "-e", ".r4"}},
        {"sornavi-batch -b 128 -q 1 --check", {"-b", "128", "-q", "1", "--check", "-e", ".r4"}},
        {"4 files, sornavi-batch -V 2", {"-V", "2", "-o", (folder / "encoded").string()}, true},
        {"4 files, sornavi-batch -V 2 --check",
         {"-V", "2", "--check", "-o", mirror.string()},
         true},
        // In process: without a program's start and end around them, the
        // shares drift less on a shared host.
        {"EncoderStream -V 2", {}, false, stream_settings(2, false)},
        {"EncoderStream -V 2 --verify", {}, false, stream_settings(2, true)},
        {"EncoderStream -b 128 -q 1", {}, false, stream_settings(-1, false)},
        {"EncoderStream -b 128 -q 1 --verify", {}, false, stream_settings(-1, true)},
    };
    constexpr std::size_t kRows = std::size(rows);
    const auto args_of = [&](const Row& row) {
        std::vector<std::string> args = {SORNAVI_BATCH_PATH, "--quiet", "-j", "1"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(row.mirror ? library.string() : wav);
        return args;
    };
    // The checks need their outputs before the first repetition.
    for (const std::size_t r : {std::size_t{1}, std::size_t{4}})
        if (!run_program(args_of(rows[r]))) return false;
    if (!run_program(
            {SORNAVI_BATCH_PATH, "--quiet", "-V", "2", "-o", mirror.string(), library.string()}))
        return false;
    std::printf("\nwhat proving the outputs costs (%s, %d repetitions)\n", what.c_str(), reps);
    std::printf("load average before: %s\n", load_average().c_str());
    Timings timings;
    const bool ran = time_interleaved(
        kRows, reps,
        [&](std::size_t r) {
            if (rows[r].stream) {
                const BenchJob job{
                    {wav},
                    {(folder / ("verify-row" + std::to_string(r) + ".mp3")).string()},
                    *rows[r].stream,
                    0};  // EncoderStream takes the length from the source
                if (run_encoder_stream(job)) return true;
            } else if (run_program(args_of(rows[r]))) {
                return true;
            }
            std::fprintf(stderr, "%s failed\n", rows[r].name);
            return false;
        },
        timings);
    if (!ran) return false;
    const auto& cpu = timings.cpu;
    std::printf("load average after:  %s\n", load_average().c_str());
    std::printf("%-36s %9s %9s %9s %9s\n", "contender", "wall s", "best s", "cpu s", "best cpu");
    for (std::size_t r = 0; r < kRows; ++r)
        std::printf("%-36s %9.3f %9.3f %9.3f %9.3f\n", rows[r].name, median(timings.wall[r]),
                    *std::min_element(timings.wall[r].begin(), timings.wall[r].end()),
                    median(cpu[r]), *std::min_element(cpu[r].begin(), cpu[r].end()));
    const auto paired = [&](std::size_t a, std::size_t b) {
        std::vector<double> ratios;
        for (int rep = 0; rep < reps; ++rep) ratios.push_back(cpu[a][rep] / cpu[b][rep]);
        return median(ratios);
    };
    std::printf("CPU time of %s against %s: %.3f (limit 1.08)\n", rows[1].name, rows[0].name,
                paired(1, 0));
    std::printf("CPU time of %s against %s: %.3f (below the line above)\n", rows[4].name,
                rows[3].name, paired(4, 3));
    std::printf("CPU time of %s against %s: %.3f (limit 0.10)\n", rows[2].name, rows[0].name,
                paired(2, 0));
    std::printf("CPU time of %s against %s: %.3f (limit 0.10)\n", rows[5].name, rows[3].name,
                paired(5, 3));
    std::printf("CPU time of %s against %s: %.3f (limit 0.10)\n", rows[7].name, rows[6].name,
                paired(7, 6));
    std::printf("CPU time of %s against %s: %.3f (limit 1.08)\n", rows[9].name, rows[8].name,
                paired(9, 8));
    std::printf("CPU time of %s against %s: %.3f (below the line above)\n", rows[11].name,
                rows[10].name, paired(11, 10));
    return true;
}

// Peak memory of decoding a source through the reader alone (no encoder), in
// a child process of its own: a two-hour source must take no more than a
// one-minute one.
long peak_rss_kib_of_reading(const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        audio::SoundReader reader;
        reader.open(path);
        std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left, right;
        while (reader.read_frame(audio::MAX_FRAME_SAMPLES, left, right) > 0) {
        }
        reader.close();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Prints the peak memory of decoding one-minute and two-hour sources. The
// decoder's own buffers do not grow with the length; what a container keeps of
// its whole stream in its header (an MP4's sample tables, which libavformat
// holds as one index entry a packet) does, and shows here.
bool memory_of_long_sources(const std::filesystem::path& folder) {
    struct Source {
        const char* kind;
        std::vector<std::string> codec;
    };
    const Source kinds[] = {
        {"flac", {"-c:a", "flac"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-compression_level", "9"}},
        {"m4a", {"-c:a", "aac", "-b:a", "96k"}}};
    std::printf("\npeak RSS of decoding a source through the reader (KiB)\n");
    std::printf("%-6s %12s %12s %12s\n", "kind", "60 s", "2 hours", "growth");
    for (const Source& kind : kinds) {
        long rss[2] = {};
        int i = 0;
        for (int seconds : {60, 7200}) {
            const std::string path =
                (folder / ("long-" + std::to_string(seconds) + "." + kind.kind)).string();
            std::vector<std::string> args = {
                "ffmpeg",
                "-nostdin",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                "-ac",
                "2"};
            args.insert(args.end(), kind.codec.begin(), kind.codec.end());
            args.push_back(path);
            if (!run_program(args)) return false;
            rss[i++] = peak_rss_kib_of_reading(path);
            std::filesystem::remove(path);
        }
        if (rss[0] <= 0 || rss[1] <= 0) return false;
        std::printf("%-6s %12ld %12ld %+12ld\n", kind.kind, rss[0], rss[1], rss[1] - rss[0]);
    }
    return true;
}

}  // namespace

// ---- Start-up ------------------------------------------------------------------------

// One run of a program with its output thrown away: its wall time in
// seconds (-1 when it failed).
struct ProgramRun {
    double seconds = -1;
};

ProgramRun measure_program(const std::vector<std::string>& args) {
    ProgramRun run;
    const auto begin = std::chrono::steady_clock::now();
    if (run_program(args))
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return run;
}

// A program's peak resident memory in KiB, as GNU time reports it (0 when it
// could not be measured). Not from this process's own wait: a child spawned
// from here carries this process's peak until it starts its program.
long peak_memory_kib(const std::filesystem::path& folder, std::vector<std::string> args) {
    const std::string report = (folder / "peak.txt").string();
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    if (measure_program(args).seconds < 0) return 0;
    std::ifstream in(report);
    long kib = 0;
    in >> kib;
    return kib;
}

// What a start costs: --help and a one-second WAV through sornavi-batch
// against the lame program doing the same, wall time and peak memory, each
// repetition interleaved; and, with an X server at hand (Xvfb), the window's
// time from its start to its main window shown. before_batch and
// before_window, when given, are an earlier build's programs, measured in
// the same rounds.
bool compare_startup(const std::filesystem::path& folder, int reps, const std::string& before_batch,
                     const std::string& before_window) {
    const std::string wav = (folder / "second.wav").string();
    if (!write_source(wav, 1)) return false;
    const std::string lame_out = (folder / "lame.mp3").string();
    const std::vector<std::string> lame_wav = {
        "lame", "--quiet",        "-b", "128",   "--cbr", "-q", "1", "-m", "s",
        "-t",   "--noreplaygain", wav,  lame_out};
    const auto batch_wav = [&](const std::string& program) {
        return std::vector<std::string>{program, "--quiet",      "-j", "1",  "-b",
                                        "128",   "-q",           "1",  "-m", "stereo",
                                        "-e",    kSideExtension, wav};
    };
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::vector<double> times;
        long peak_kib = 0;
    };
    std::vector<Row> rows = {
        {"lame --help", {"lame", "--help"}, {}, 0},
        {"sornavi-batch --help", {SORNAVI_BATCH_PATH, "--help"}, {}, 0},
        {"lame, 1 s WAV (-b 128 --cbr -q 1 -m s -t)", lame_wav, {}, 0},
        {"sornavi-batch -j 1, 1 s WAV", batch_wav(SORNAVI_BATCH_PATH), {}, 0},
    };
    if (!before_batch.empty()) {
        rows.push_back({"before: sornavi-batch --help", {before_batch, "--help"}, {}, 0});
        rows.push_back({"before: sornavi-batch -j 1, 1 s WAV", batch_wav(before_batch), {}, 0});
    }
    std::printf("start-up: %d repetitions interleaved\n", reps);
    std::printf("load average before: %s\n", load_average().c_str());
    for (int r = 0; r < reps; ++r)
        for (Row& row : rows) {
            const ProgramRun run = measure_program(row.args);
            if (run.seconds < 0) {
                std::fprintf(stderr, "%s failed\n", row.name.c_str());
                return false;
            }
            row.times.push_back(run.seconds);
        }
    for (Row& row : rows) row.peak_kib = peak_memory_kib(folder, row.args);
    std::printf("load average after:  %s\n", load_average().c_str());
    std::printf("%-44s %12s %12s %12s\n", "contender", "median ms", "best ms", "peak KiB");
    for (const Row& row : rows)
        std::printf("%-44s %12.1f %12.1f %12ld\n", row.name.c_str(), 1000 * median(row.times),
                    1000 * *std::min_element(row.times.begin(), row.times.end()), row.peak_kib);
    // Paired per repetition: each run against lame's of the same round.
    const auto paired = [&](std::size_t mine, std::size_t theirs) {
        std::vector<double> ratios;
        for (int r = 0; r < reps; ++r)
            ratios.push_back(rows[mine].times[r] / rows[theirs].times[r]);
        return median(ratios);
    };
    std::printf("--help against lame's: %.2f times the wall time (median of pairs)\n",
                paired(1, 0));
    std::printf("1 s WAV against lame's: %.2f times the wall time (median of pairs)\n",
                paired(3, 2));
    if (!before_batch.empty()) {
        std::printf("before, --help against lame's: %.2f\n", paired(4, 0));
        std::printf("before, 1 s WAV against lame's: %.2f\n", paired(5, 2));
    }

    // The window: from the start of the process to its main window on the
    // screen, on a private X server, installed already so the start goes
    // straight to it.
    if (!testsupport::on_path("Xvfb") || !testsupport::on_path("xdotool")) {
        std::printf("the window's start: not measured (needs Xvfb and xdotool)\n");
        return true;
    }
    testsupport::TempHome home;
    platform::SettingsStore profile("Tessivane", "Sornavi");
    profile.write_string("VERSION", "BETA");
    profile.write_string("BUILD", "0154");
    profile.write_string("INSTALLPATH", home.path("opt/Sornavi"));
    testsupport::X11Session x;
    if (!x.start()) {
        std::printf("the window's start: not measured (Xvfb did not start)\n");
        return true;
    }
    const QString title = QStringLiteral("^Sornavi BETA \\(Build: 0154\\)$");
    std::vector<std::pair<std::string, std::vector<double>>> windows = {{SORNAVI_PATH, {}}};
    if (!before_window.empty()) windows.push_back({before_window, {}});
    for (int r = 0; r < reps; ++r)
        for (auto& [program, times] : windows) {
            QProcess sornavi;
            QElapsedTimer clock;
            clock.start();
            if (!x.launch(sornavi, QString::fromStdString(program))) return false;
            while (x.windows(title).isEmpty()) {
                if (clock.elapsed() > 20000) {
                    std::fprintf(stderr, "%s showed no window\n", program.c_str());
                    return false;
                }
            }
            times.push_back(clock.nsecsElapsed() / 1e9);
            testsupport::end_process(sornavi);
        }
    for (const auto& [program, times] : windows)
        std::printf("the window's start to its main window (%s): median %.1f ms, best %.1f ms\n",
                    program == SORNAVI_PATH ? "this build" : program.c_str(), 1000 * median(times),
                    1000 * *std::min_element(times.begin(), times.end()));
    return true;
}

int main(int argc, char** argv) {
    // The window's contender needs an application; it never shows anything.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int seconds = 60;
    int reps = 5;
    audio::EncodeSettings settings;  // 128 kbit/s, level 1, STEREO: the batch defaults
    int library_files = 0;
    bool features_only = false;
    bool sources_only = false;
    bool startup_only = false;
    bool verify_only = false;
    bool window_only = false;
    std::string before_batch, before_window, music;
    const auto usage = [&] {
        std::fprintf(
            stderr,
            "usage: %s [--seconds N] [--reps N] [--bitrate K] [--level L] "
            "[--library FILES] [--sources] [--features] [--verify [--music WAV]] [--window] "
            "[--startup [--before-batch PATH] [--before-window PATH]]\n",
            argv[0]);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--verify") {
            verify_only = true;
            continue;
        }
        if (option == "--features" || option == "--sources") {
            (option == "--features" ? features_only : sources_only) = true;
            continue;
        }
        if (option == "--startup") {
            startup_only = true;
            continue;
        }
        if (option == "--window") {
            window_only = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--before-batch" || option == "--before-window") {
            (option == "--before-batch" ? before_batch : before_window) = argv[++i];
            continue;
        }
        if (option == "--music") {
            music = argv[++i];
            continue;
        }
        const int value = std::atoi(argv[++i]);
        if (option == "--seconds")
            seconds = std::max(1, value);
        else if (option == "--reps")
            reps = std::max(1, value);
        else if (option == "--bitrate")
            settings.bitrate_kbps = static_cast<std::uint32_t>(value);
        else if (option == "--level")
            settings.compression_level = static_cast<std::uint32_t>(value);
        else if (option == "--library")
            library_files = std::max(1, value);
        else
            return usage();
    }
    if (!music.empty() && !verify_only) return usage();
    if (library_files > 0) return library_bench(library_files, reps, settings);

    std::string folder_template =
        (std::filesystem::temp_directory_path() / "bench_encode-XXXXXX").string();
    if (!mkdtemp(folder_template.data())) return 1;
    const std::filesystem::path folder = folder_template;
    if (startup_only) {
        const bool ok = compare_startup(folder, reps, before_batch, before_window);
        std::filesystem::remove_all(folder);
        return ok ? 0 : 1;
    }
    const std::string source = (folder / "source.wav").string();
    std::error_code copy_error;
    if (music.empty() ? !write_source(source, seconds)
                      : !std::filesystem::copy_file(music, source, copy_error)) {
        if (copy_error)
            std::fprintf(stderr, "%s: %s\n", music.c_str(), copy_error.message().c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    if (verify_only) {
        const std::string what =
            music.empty() ? std::to_string(seconds) + " s generated" : "music from " + music;
        const bool ok = compare_verification(folder, source, what, reps);
        std::filesystem::remove_all(folder);
        return ok ? 0 : 1;
    }
    if (features_only || sources_only) {
        const bool ok =
            (!sources_only || (compare_decoded_sources(folder, source, settings, seconds, reps) &&
                               memory_of_long_sources(folder))) &&
            (!features_only || compare_library_features(folder, source, settings, seconds, reps));
        std::filesystem::remove_all(folder);
        return ok ? 0 : 1;
    }
    std::vector<std::string> batch_sources;
    for (int i = 0; i < 4; ++i) {
        batch_sources.push_back((folder / ("batch" + std::to_string(i) + ".wav")).string());
        std::filesystem::copy_file(source, batch_sources.back());
    }

    const std::vector<Contender> table = contenders(window_only);
    const auto outputs_of = [&](std::size_t c) {
        std::vector<std::string> outputs;
        for (int i = 0; i < table[c].files; ++i)
            outputs.push_back(
                (folder / (std::to_string(c) + "-" + std::to_string(i) + ".mp3")).string());
        return outputs;
    };
    std::printf("%d s of 16-bit stereo 44100 Hz, %u kbit/s, level %u, %d repetitions, %u cores\n",
                seconds, settings.bitrate_kbps, settings.compression_level, reps,
                std::thread::hardware_concurrency());
    std::printf("load average before: %s\n", load_average().c_str());
    Timings timings;
    const bool ran = time_interleaved(
        table.size(), reps,
        [&](std::size_t c) {
            const BenchJob job{
                table[c].files == 1 ? std::vector<std::string>{source} : batch_sources,
                outputs_of(c), settings, seconds};
            if (table[c].run(job)) return true;
            std::fprintf(stderr, "%s failed\n", table[c].name);
            return false;
        },
        timings);
    if (!ran) return 1;
    const auto& times = timings.wall;
    const auto& cpu_times = timings.cpu;
    std::printf("load average after:  %s\n", load_average().c_str());

    // Throughput relative to the baseline: a batch row did `files` times the work.
    const double baseline = median(times[0]);
    const double cpu_baseline = median(cpu_times[0]);
    // The machine's speed can drift for seconds at a time (a shared host), so
    // the best run of each contender is shown beside the median: it is the
    // run least slowed by anything else.
    const auto best = [&](std::size_t c) {
        return *std::min_element(times[c].begin(), times[c].end());
    };
    std::printf("%-28s %9s %9s %9s %11s %11s %11s\n", "contender", "wall s", "best s", "cpu s",
                "wall ratio", "best ratio", "cpu ratio");
    for (std::size_t c = 0; c < table.size(); ++c) {
        const double m = median(times[c]);
        const double cpu = median(cpu_times[c]);
        std::printf("%-28s %9.3f %9.3f %9.3f %11.3f %11.3f %11.3f\n", table[c].name, m, best(c),
                    cpu, baseline * table[c].files / m, best(0) * table[c].files / best(c),
                    cpu_baseline * table[c].files / cpu);
    }
    std::printf("(ratios are throughput relative to %s: above 1 is faster)\n", table[0].name);
    // What the scheduler did in each row: a run that wakes its threads more
    // than it needs shows it here, whatever the host's speed.
    std::printf("%-28s %11s %11s %11s %11s\n", "contender (medians)", "waited", "put aside",
                "idle core s", "stolen s");
    for (std::size_t c = 0; c < table.size(); ++c)
        std::printf("%-28s %11.0f %11.0f %11.3f %11.3f\n", table[c].name, median(timings.waited[c]),
                    median(timings.put_aside[c]), median(timings.idle[c]),
                    median(timings.stolen[c]));
    std::printf(
        "(context switches of the process and its children: waited for something, or "
        "put aside for another thread; idle and stolen: the cores the bench may use)\n");
    // Two at a time against one at a time, as the median of each repetition's
    // own ratio (the two rows ran side by side), beside what the machine gives
    // two plain loops against one.
    const auto row = [&](const char* name) {
        for (std::size_t c = 0; c < table.size(); ++c)
            if (std::strcmp(table[c].name, name) == 0) return c;
        return table.size();
    };
    // Throughput of row `fast` against row `slow`, each counted in files.
    const auto throughput = [&](std::size_t slow, double slow_time, std::size_t fast,
                                double fast_time) {
        return slow_time * table[fast].files / (fast_time * table[slow].files);
    };
    const auto paired = [&](std::size_t slow, std::size_t fast) {
        std::vector<double> ratios;
        for (int rep = 0; rep < reps; ++rep)
            ratios.push_back(throughput(slow, times[slow][rep], fast, times[fast][rep]));
        return median(ratios);
    };
    const std::size_t one = row(kBatchOne), two = row(kBatchTwo), loops = row(kLoopsTwo);
    if (one < table.size() && two < table.size() && loops < table.size()) {
        std::printf("%s against %s: %.2f times the throughput (best runs %.2f)\n", kBatchTwo,
                    kBatchOne, paired(one, two), throughput(one, best(one), two, best(two)));
        std::printf("%s against the plain loop one file at a time: %.2f times the throughput\n",
                    kLoopsTwo, paired(0, loops));
    }
    // The window's run on two cores against sornavi-batch -j 2 and against
    // itself on one core, paired per repetition like the rows above.
    const std::size_t window_one = row(kWindowOne), window_two = row(kWindowTwo);
    if (two < table.size() && window_one < table.size() && window_two < table.size()) {
        std::printf("%s against %s: %.2f times the throughput (best runs %.2f)\n", kWindowTwo,
                    kBatchTwo, paired(two, window_two),
                    throughput(two, best(two), window_two, best(window_two)));
        std::printf("%s against %s: %.2f times the throughput (best runs %.2f)\n", kWindowTwo,
                    kWindowOne, paired(window_one, window_two),
                    throughput(window_one, best(window_one), window_two, best(window_two)));
    }
    // The window on two cores against sornavi-batch -j 1, as a share of the
    // machine's own ceiling (two lame programs at once against one after
    // another) measured in the same repetition: the window's own losses show
    // whatever the host's speed that moment.
    const std::size_t lame_one = row(kLameOne), lame_two = row(kLameTwo);
    if (one < table.size() && window_two < table.size() && lame_one < table.size() &&
        lame_two < table.size()) {
        std::vector<double> ceilings, windows, shares;
        for (int rep = 0; rep < reps; ++rep) {
            ceilings.push_back(
                throughput(lame_one, times[lame_one][rep], lame_two, times[lame_two][rep]));
            windows.push_back(throughput(one, times[one][rep], window_two, times[window_two][rep]));
            shares.push_back(windows.back() / ceilings.back());
        }
        std::printf("%s against %s: %.2f; the ceiling, %s against %s: %.2f\n", kWindowTwo,
                    kBatchOne, median(windows), kLameTwo, kLameOne, median(ceilings));
        std::printf("%s: %.3f of the ceiling (median of the repetitions; by the best runs %.3f)\n",
                    kWindowTwo, median(shares),
                    throughput(one, best(one), window_two, best(window_two)) /
                        throughput(lame_one, best(lame_one), lame_two, best(lame_two)));
        std::printf("per repetition:");
        for (double share : shares) std::printf(" %.3f", share);
        std::printf("\n");
        // The same two jobs at a time side by side, without what sornavi-batch
        // -j 1 and the lame program differ by on one core.
        std::printf("%s against %s: %.3f times the throughput (best runs %.3f)\n", kWindowTwo,
                    kLameTwo, paired(lame_two, window_two),
                    throughput(lame_two, best(lame_two), window_two, best(window_two)));
    }
    const std::string reference = read_all(outputs_of(0)[0]);
    for (std::size_t c = 1; c < table.size(); ++c) {
        bool same = true;
        for (const std::string& output : outputs_of(c))
            same = same && read_all(output) == reference;
        std::printf("%s output %s the baseline's\n", table[c].name,
                    same ? "is byte for byte" : "differs from");
    }
    if (window_only) {
        std::filesystem::remove_all(folder);
        return 0;
    }
    const bool decoded_ok = compare_decoded_sources(folder, source, settings, seconds, reps) &&
                            memory_of_long_sources(folder);
    const bool features_ok = compare_library_features(folder, source, settings, seconds, reps);
    std::filesystem::remove_all(folder);
    return decoded_ok && features_ok ? 0 : 1;
}
