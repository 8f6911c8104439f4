// The window's run on WAV and AIFF sources whose header and data disagree:
// the run reads them with the same reader as sornavi-batch, so a cut file
// ends the run with the reader's line and leaves no output, and a length
// never filled in is read to the end of the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "encoder/core/batch_run.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/testing/run_test_support.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using runtest::job_for;

namespace {

namespace fx = audio::fixtures;

struct QuietFace : RunFace {
    void show_message(const QString&) override {}
    void set_count_line(const QString&) override {}
    void set_status_line(const QString&) override {}
    void set_progress_range(int) override {}
    void set_progress_position(int) override {}
    void set_title(const QString&) override {}
    bool pump_one_event() override { return true; }
    void remove_first_row() override {}
    void apply_priority(std::int32_t) override {}
    void restore_normal_priority() override {}
    void restore_title() override {}
    void remove_all_rows() override {}
    void show_fatal(int code, const QString& t) override {
        std::fprintf(stderr, "shown %d: %s\n", code, t.toUtf8().constData());
    }
};

struct Folder : runtest::SharedFolder {
    Folder() : SharedFolder("BATCH_RUN_SOURCES_TEST_FOLDER") {}
    QString write(const QString& name, const fx::Bytes& bytes) {
        testsupport::write_file(path(name),
                                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        return path(name);
    }
};

// The window's way: one job in a RunWorker; never returns when it fails.
void run_one(const QString& source) {
    JobTable jobs;
    jobs.append(job_for(source));
    std::uint32_t current_job = 0;
    QuietFace face;
    RunWorker worker;
    run_jobs(jobs, current_job, BatchSettings{}, face, worker);
    std::exit(0);
}

// Frames of the MP3 the run left beside source (-1: none).
long frames_of(const QString& source) {
    const auto rates = runtest::layer3_bitrates(testsupport::read_file(source + ".mp3"));
    return rates ? static_cast<long>(rates->size()) : -1;
}

const fx::Samples kTone = fx::interleaved(2 * 44100);  // one second of stereo

TEST(BatchRunSourcesDeathTest, AWavOrAiffCutInCopyingEndsTheRunAndLeavesNoOutput) {
    const fx::Bytes wav = fx::wav(2, 44100, kTone);
    const fx::Bytes aiff = fx::aiff(2, 44100, kTone);
    for (const auto& [name, bytes] : {std::pair{"cut.wav", wav.substr(0, wav.size() / 2)},
                                      std::pair{"cut.aiff", aiff.substr(0, aiff.size() / 2)}}) {
        Folder f;
        const QString source = f.write(name, bytes);
        EXPECT_EXIT(run_one(source), testing::ExitedWithCode(1),
                    "^Could not decode \"[^\"]*\": The file ends before its last sample.\n"
                    "shown 1: Could not decode");
        EXPECT_FALSE(QFileInfo::exists(source + ".mp3")) << name;
        EXPECT_TRUE(runtest::temporary_outputs(f.root).isEmpty()) << name;
    }
}

TEST(BatchRunSources, AWavWhoseLengthWasNeverFilledInIsEncodedWhole) {
    Folder f;
    fx::Bytes endless = fx::wav(2, 44100, kTone);
    const fx::Bytes whole = endless;
    for (int i = 40; i < 44; ++i) endless[i] = '\xFF';  // the data chunk's size
    const QString a = f.write("whole.wav", whole);
    const QString b = f.write("endless.wav", endless);
    QuietFace face;
    RunBuffers buffers;
    InlineExecutor executor;
    for (const QString& source : {a, b})
        EXPECT_EQ(encode_job(job_spec(job_for(source), BatchSettings{}), buffers, face, executor),
                  JobOutcome::done);
    EXPECT_GT(frames_of(a), 38);  // a second at 1152 samples a frame
    EXPECT_EQ(testsupport::read_file(b + ".mp3"), testsupport::read_file(a + ".mp3"));
}

// A 24-bit WAV of the same music as a 16-bit one (its low bytes zero) is
// decoded through FFmpeg, narrowed to the same 16-bit samples: the same MP3.
TEST(BatchRunSources, A24BitWavIsEncodedAsItsSixteenBitTwin) {
    Folder f;
    fx::Bytes data24;
    for (std::int16_t v : kTone) {
        data24 += '\0';
        fx::put_le16(data24, static_cast<std::uint16_t>(v));
    }
    const QString a = f.write("sixteen.wav", fx::wav(2, 44100, kTone));
    const QString b = f.write(
        "twenty-four.wav", fx::riff("WAVE", fx::riff_chunk("fmt ", fx::fmt_body(1, 2, 44100, 24)) +
                                                fx::riff_chunk("data", data24)));
    QuietFace face;
    RunBuffers buffers;
    InlineExecutor executor;
    for (const QString& source : {a, b})
        EXPECT_EQ(encode_job(job_spec(job_for(source), BatchSettings{}), buffers, face, executor),
                  JobOutcome::done);
    EXPECT_GT(frames_of(a), 38);
    EXPECT_EQ(testsupport::read_file(b + ".mp3"), testsupport::read_file(a + ".mp3"));
}

}  // namespace
