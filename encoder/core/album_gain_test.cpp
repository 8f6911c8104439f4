// Outputs with ReplayGain: an album's outputs wait, finished, under their
// temporary names until its last track is measured, then each appears whole
// with its values in one rename; a failed track leaves the album to the
// others, a stopped run leaves nothing. And what every output creation now
// checks first: names too long for the file system, our own stale
// temporaries.

#include "encoder/core/album_gain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/core/batch_run.h"
#include "encoder/core/stale_temporaries.h"
#include "encoder/core/testing/run_test_support.h"
#include "testsupport/temp_env.h"

using namespace sornavi;

namespace {

// A face that remembers how far the job got and can stop it.
struct CountingFace : JobFace {
    int positions = 0;
    int stop_after = -1;  // frames; -1: never
    void set_status_line(const QString&) override {}
    void set_progress_range(int) override {}
    void set_progress_position(int) override { ++positions; }
    void set_title(const QString&) override {}
    bool pump_one_event() override { return stop_after < 0 || positions < stop_after; }
};

JobSpec replaygain_spec(const QString& source, std::shared_ptr<AlbumGain> album) {
    JobSpec spec;
    spec.source_file = QFile::encodeName(source).toStdString();
    spec.output_file = QFile::encodeName(source + ".mp3").toStdString();
    spec.encode.replaygain = true;
    spec.album = std::move(album);
    return spec;
}

JobOutcome encode(const JobSpec& spec, CountingFace& face) {
    auto buffers = std::make_unique<RunBuffers>();
    InlineExecutor executor;
    return encode_job(spec, *buffers, face, executor);
}

JobOutcome encode(const JobSpec& spec) {
    CountingFace face;
    return encode(spec, face);
}

// The folder's names, hidden ones included.
QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList temporaries_in(const QString& folder) {
    QStringList found;
    for (const QString& name : names_in(folder))
        if (!temporary_output_name(name.toStdString()).empty()) found << name;
    return found;
}

std::map<QString, QString> replaygain_read_back(const QString& mp3) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of",
                              "default=noprint_wrappers=1", mp3});
    ffprobe.waitForFinished(30000);
    std::map<QString, QString> values;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
        if (!line.startsWith("TAG:REPLAYGAIN_")) continue;
        const qsizetype eq = line.indexOf('=');
        values[line.mid(4, eq - 4)] = line.mid(eq + 1);
    }
    return values;
}

TEST(AlbumGain, AnAlbumsOutputsAppearTogetherWithTheSameAlbumValues) {
    testsupport::TempHome home;
    QDir().mkpath(home.path("album"));
    const QString one = runtest::write_wav(home.path("album/1.wav"), 2, 44100, 3);
    const QString two = runtest::write_wav(home.path("album/2.wav"), 1, 22050, 2);
    const auto album = std::make_shared<AlbumGain>(2);

    ASSERT_EQ(encode(replaygain_spec(one, album)), JobOutcome::done);
    // Finished, but waiting for the album: only its hidden temporary is there.
    EXPECT_FALSE(QFile::exists(one + ".mp3"));
    EXPECT_EQ(temporaries_in(home.path("album")).size(), 1);

    ASSERT_EQ(encode(replaygain_spec(two, album)), JobOutcome::done);
    EXPECT_TRUE(temporaries_in(home.path("album")).isEmpty());
    const auto first = replaygain_read_back(one + ".mp3");
    const auto second = replaygain_read_back(two + ".mp3");
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_GAIN"), second.at("REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_PEAK"), second.at("REPLAYGAIN_ALBUM_PEAK"));
    EXPECT_TRUE(first.at("REPLAYGAIN_TRACK_GAIN").endsWith(" dB"));
    // The tag was rewritten in place: the frames behind it are those of the
    // same job without ReplayGain, from the same offset on.
    JobSpec plain = replaygain_spec(one, nullptr);
    plain.encode.replaygain = false;
    plain.output_file = QFile::encodeName(one + ".plain.mp3").toStdString();
    ASSERT_EQ(encode(plain), JobOutcome::done);
    const QByteArray with = testsupport::read_file(one + ".mp3");
    const QByteArray without = testsupport::read_file(one + ".plain.mp3");
    ASSERT_GT(with.size(), without.size());
    EXPECT_EQ(with.mid(with.size() - without.size()), without);
}

TEST(AlbumGain, AFailedTrackLeavesTheAlbumToTheOthersAndAStopLeavesNothing) {
    testsupport::TempHome home;
    QDir().mkpath(home.path("a"));
    const QString good = runtest::write_wav(home.path("a/good.wav"), 2, 44100, 1);
    const QString missing = home.path("a/missing.wav");
    {
        const auto album = std::make_shared<AlbumGain>(2);
        const audio::FatalHold hold;
        ASSERT_EQ(encode(replaygain_spec(good, album)), JobOutcome::done);
        EXPECT_FALSE(QFile::exists(good + ".mp3"));
        EXPECT_THROW(encode(replaygain_spec(missing, album)), audio::Failure);
        EXPECT_TRUE(QFile::exists(good + ".mp3")) << "the album was completed without it";
        EXPECT_EQ(replaygain_read_back(good + ".mp3").size(), 4u);
    }
    QFile::remove(good + ".mp3");
    {
        const auto album = std::make_shared<AlbumGain>(2);
        ASSERT_EQ(encode(replaygain_spec(good, album)), JobOutcome::done);
        CountingFace stopping;
        stopping.stop_after = 3;
        const QString other = runtest::write_wav(home.path("a/other.wav"), 2, 44100, 2);
        EXPECT_EQ(encode(replaygain_spec(other, album), stopping), JobOutcome::stopped);
    }
    // Neither the waiting output nor the stopped one is left, not even hidden.
    EXPECT_EQ(names_in(home.path("a")), QStringList({"good.wav", "other.wav"}));
}

TEST(OutputChecks, OurStaleTemporariesOfTheOutputGoOthersStay) {
    testsupport::TempHome home;
    QDir().mkpath(home.path("s"));
    const QString source = runtest::write_wav(home.path("s/song.wav"), 2, 44100, 0.5);
    struct Entry {
        const char* name;
        bool locked;
        bool stays;
    };
    const Entry entries[] = {
        {".song.wav.mp3.a1b2c3.part", false, false},  // left by a killed run
        {".song.wav.mp3.D4E5F6.part", true, true},    // another run writes it now
        {".other.wav.mp3.123456.part", false, true},  // another output's
        {".song.wav.mp3.zzzzzz.part", false, true},   // not a name of ours
        {"song.wav.mp3.a1b2c4.part", false, true},    // not hidden: not ours
    };
    std::vector<int> locks;
    for (const Entry& entry : entries) {
        const QString path = home.path("s/") + entry.name;
        testsupport::write_file(path, "x");
        if (entry.locked) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    JobSpec spec;
    spec.source_file = QFile::encodeName(source).toStdString();
    spec.output_file = QFile::encodeName(source + ".mp3").toStdString();
    ASSERT_EQ(encode(spec), JobOutcome::done);
    for (const Entry& entry : entries)
        EXPECT_EQ(QFile::exists(home.path("s/") + entry.name), entry.stays) << entry.name;
    EXPECT_TRUE(QFile::exists(source + ".mp3"));
    for (int fd : locks) ::close(fd);
}

TEST(OutputChecks, ANameTooLongForTheFileSystemIsRefusedBeforeTheEncoding) {
    testsupport::TempHome home;
    // 251 + ".wav" is a legal name; with ".mp3" it is 259, beyond 255.
    const QString source = runtest::write_wav(home.path(QString(251, 'n') + ".wav"), 2, 44100, 10);
    JobSpec spec;
    spec.source_file = QFile::encodeName(source).toStdString();
    spec.output_file = QFile::encodeName(source + ".mp3").toStdString();
    CountingFace face;
    const audio::FatalHold hold;
    try {
        encode(spec, face);
        ADD_FAILURE() << "encoded";
    } catch (const audio::Failure& failure) {
        EXPECT_EQ(failure.exit_code, 1);
        EXPECT_EQ(failure.text, "Error writing mp3 file!\n");
        EXPECT_EQ(failure.file, spec.output_file);
        EXPECT_EQ(failure.reason, std::strerror(ENAMETOOLONG));
    }
    EXPECT_LE(face.positions, 3) << "of the 383 frames, only the first few were encoded";
    EXPECT_TRUE(temporaries_in(home.root()).isEmpty());
}

}  // namespace
