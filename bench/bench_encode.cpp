// Encoding throughput of the ways this project can turn a WAV file into an
// MP3, side by side in one run: repetitions are interleaved so that a busy
// machine slows every contender alike. Prints each contender's median wall
// and CPU time (its own and its child processes') and its throughput relative
// to the plain library loop; on a shared machine the CPU figure is the steadier.
//
// To add a contender (sornavi-batch, the lame or ffmpeg programs), append a row to contenders()
// with a function that encodes job.source into job.output with job.settings.
//
//   bench_encode [--seconds N] [--reps N] [--bitrate K] [--level L] [--only NAME]

#include <lame/lame.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "encoder/app/main_dialog.h"
#include "encoder/audio/encoder_stream.h"

namespace {

struct BenchJob {
    std::string source;  // 16-bit stereo 44100 Hz WAV with a 44-byte header
    std::string output;
    audio::EncodeSettings settings;
    int seconds;
};

struct Contender {
    const char* name;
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

// The batch run's loop: one EncoderStream, caller-owned buffers.
bool run_encoder_stream(const BenchJob& job) {
    audio::EncoderStream stream;
    stream.start(job.settings);
    stream.open_source(job.source);
    stream.prepare();
    std::FILE* out = std::fopen(job.output.c_str(), "wb");
    if (!out) return false;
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
    std::fclose(out);
    stream.close_source();
    return true;
}

// What anyone would write with the library alone: the same settings, the
// samples handed over interleaved as they lie in the file.
bool run_plain_lame(const BenchJob& job) {
    std::FILE* in = std::fopen(job.source.c_str(), "rb");
    std::FILE* out = std::fopen(job.output.c_str(), "wb");
    if (!in || !out) return false;
    std::fseek(in, 44, SEEK_SET);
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

// The main window, made and shown before the timing starts: a user presses
// START WORKING in a window that is already there.
sornavi::MainDialog* window() {
    static sornavi::MainDialog* dialog = [] {
        auto* d = new sornavi::MainDialog;
        d->show();
        QApplication::processEvents();
        return d;
    }();
    return dialog;
}

// START WORKING in the shown main window on the offscreen platform: the run's
// helper thread, the hand-over of every frame, the progress bar, the title
// and one event-loop pass per frame. The output lies beside the source and
// is moved to where the others put theirs.
bool run_window(const BenchJob& job, std::int32_t priority_index) {
    sornavi::MainDialog& dialog = *window();
    dialog.settings().priority_index = priority_index;
    dialog.settings().default_bit_rate = job.settings.bitrate_kbps;
    dialog.settings().compression_level = job.settings.compression_level;
    dialog.settings().mode_index = static_cast<std::int32_t>(job.settings.channel_mode);
    dialog.add_job(QString::fromStdString(job.source));
    dialog.run_batch();
    std::error_code error;
    std::filesystem::rename(job.source + ".mp3", job.output, error);
    return !error && dialog.job_count() == 0;
}

// The first row is the baseline the others are measured against.
std::vector<Contender> contenders() {
    return {
        {"libmp3lame loop", run_plain_lame},
        {"EncoderStream", run_encoder_stream},
        // NORMAL: what the window's run costs above the library at the same priority.
        {"window run", [](const BenchJob& job) { return run_window(job, 3); }},
        // The default setting, BELOW NORMAL: it yields to the machine's other work.
        {"window, default", [](const BenchJob& job) { return run_window(job, 2); }},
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

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    int seconds = 60;
    int reps = 5;
    std::string only;  // keep the baseline and the contenders whose name contains this
    audio::EncodeSettings settings;  // 128 kbit/s, level 1, STEREO: the batch defaults
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--seconds")
            seconds = std::max(1, value);
        else if (option == "--reps")
            reps = std::max(1, value);
        else if (option == "--bitrate")
            settings.bitrate_kbps = static_cast<std::uint32_t>(value);
        else if (option == "--level")
            settings.compression_level = static_cast<std::uint32_t>(value);
        else if (option == "--only")
            only = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--reps N] [--bitrate K] [--level L] [--only NAME]\n",
                         argv[0]);
            return 2;
        }
    }

    std::string folder_template =
        (std::filesystem::temp_directory_path() / "bench_encode-XXXXXX").string();
    if (!mkdtemp(folder_template.data())) return 1;
    const std::filesystem::path folder = folder_template;
    const std::string source = (folder / "source.wav").string();
    if (!write_source(source, seconds)) return 1;

    std::vector<Contender> table = contenders();
    window();
    if (!only.empty())
        std::erase_if(table, [&](const Contender& c) {
            return &c != &table.front() && std::string(c.name).find(only) == std::string::npos;
        });
    std::vector<std::vector<double>> times(table.size()), cpu_times(table.size());
    std::printf("%d s of 16-bit stereo 44100 Hz, %u kbit/s, level %u, %d repetitions\n", seconds,
                settings.bitrate_kbps, settings.compression_level, reps);
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t k = 0; k < table.size(); ++k) {
            // Alternate the order so no contender always runs first.
            const std::size_t c = rep % 2 ? table.size() - 1 - k : k;
            const BenchJob job{source, (folder / (std::to_string(c) + ".mp3")).string(), settings,
                               seconds};
            const double cpu_begin = cpu_seconds();
            const auto begin = std::chrono::steady_clock::now();
            if (!table[c].run(job)) {
                std::fprintf(stderr, "%s failed\n", table[c].name);
                return 1;
            }
            times[c].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            cpu_times[c].push_back(cpu_seconds() - cpu_begin);
        }
    }

    const double baseline = median(times[0]);
    const double cpu_baseline = median(cpu_times[0]);
    std::printf("%-18s %9s %9s %9s %11s %11s\n", "contender", "wall s", "best s", "cpu s",
                "wall ratio", "cpu ratio");
    for (std::size_t c = 0; c < table.size(); ++c) {
        const double m = median(times[c]);
        const double cpu = median(cpu_times[c]);
        std::printf("%-18s %9.3f %9.3f %9.3f %11.3f %11.3f\n", table[c].name, m,
                    *std::min_element(times[c].begin(), times[c].end()), cpu, baseline / m,
                    cpu_baseline / cpu);
    }
    std::printf("(ratios are throughput relative to %s: above 1 is faster)\n", table[0].name);
    const std::string reference = read_all((folder / "0.mp3").string());
    for (std::size_t c = 1; c < table.size(); ++c) {
        const bool same = read_all((folder / (std::to_string(c) + ".mp3")).string()) == reference;
        std::printf("%s output %s the baseline's\n", table[c].name,
                    same ? "is byte for byte" : "differs from");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
