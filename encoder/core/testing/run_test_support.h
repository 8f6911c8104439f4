#pragma once

// Sources and output checks for the batch run's tests. Header-only.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encoder/audio/testing/test_fixtures.h"
#include "encoder/core/job_table.h"
#include "testsupport/temp_env.h"

namespace runtest {

// A 16-bit PCM WAV of the given length with varied samples. pad_to > 0 adds
// a trailing chunk so the file has exactly that many bytes (its recorded
// size) while the sound stays as long as asked.
inline QByteArray wav(int channels, int rate, double seconds, std::uint32_t pad_to = 0) {
    namespace fx = audio::fixtures;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    fx::Bytes chunks = fx::riff_chunk("fmt ", fx::fmt_body(1, channels, rate, 16)) +
                       fx::riff_chunk("data", fx::pcm_le(fx::interleaved(frames * channels)));
    if (pad_to) {
        const std::size_t now = 12 + chunks.size() + 8;
        if (pad_to > now) chunks += fx::riff_chunk("junk", fx::Bytes(pad_to - now, '\0'));
    }
    const fx::Bytes file = fx::riff("WAVE", chunks);
    return QByteArray(file.data(), static_cast<qsizetype>(file.size()));
}

inline QString write_wav(const QString& path, int channels, int rate, double seconds,
                         std::uint32_t pad_to = 0) {
    testsupport::write_file(path, wav(channels, rate, seconds, pad_to));
    return path;
}

// The bit rate of every MPEG-1 Layer III frame of a file, walked from its
// first byte to its last; nothing when anything else is found.
inline std::optional<std::vector<int>> layer3_bitrates(const QByteArray& mp3) {
    static constexpr int kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                     112, 128, 160, 192, 224, 256, 320, -1};
    static constexpr int rates[3] = {44100, 48000, 32000};
    std::vector<int> out;
    qsizetype at = 0;
    while (at < mp3.size()) {
        if (mp3.size() - at < 4) return std::nullopt;
        const auto b = [&](qsizetype i) { return static_cast<unsigned char>(mp3[at + i]); };
        // Sync, MPEG-1, Layer III.
        if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) return std::nullopt;
        const int index = b(2) >> 4, rate = b(2) >> 2 & 3, padding = b(2) >> 1 & 1;
        if (index == 0 || index == 15 || rate == 3) return std::nullopt;
        out.push_back(kbps[index]);
        at += 144000 * kbps[index] / rates[rate] + padding;
    }
    if (at != mp3.size()) return std::nullopt;
    return out;
}

// A job for the file at path as the window adds it: its size, the bit rate.
inline sornavi::Job job_for(const QString& path, std::uint32_t bit_rate = 128) {
    return sornavi::Job{sornavi::native_path(path),
                        static_cast<std::uint64_t>(QFileInfo(path).size()), bit_rate};
}

// The temporary files of unfinished outputs in a folder.
inline QStringList temporary_outputs(const QString& folder) {
    return QDir(folder).entryList({".*.part"}, QDir::Files | QDir::Hidden);
}

// The folder of a test's sound files. A death test's statement runs in a
// fresh run of the test program that repeats the test up to its EXPECT_EXIT;
// the child finds the parent's folder through the environment variable named
// shared_var and works there, so what the parent checks afterwards is what
// the child left.
struct SharedFolder {
    testsupport::TempHome home;
    testsupport::ScopedEnv env;
    QString root;
    explicit SharedFolder(const char* shared_var) : root(qEnvironmentVariable(shared_var)) {
        if (root.isEmpty()) {
            root = home.path("music");
            env.set(shared_var, root);
        }
    }
    QString path(const QString& name) const { return root + "/" + name; }
    // Writes the same bytes for the same arguments, so the child's rewrite of
    // a file the parent made changes nothing.
    QString wav(const QString& name, double seconds = 0.5, int channels = 2, int rate = 44100) {
        return write_wav(path(name), channels, rate, seconds);
    }
};

}  // namespace runtest
