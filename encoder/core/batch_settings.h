#pragma once

// The settings of a batch run and the limits of what they take.

#include <QString>
#include <cstdint>

namespace sornavi {

// What the settings take, wherever they are entered (the dialogs, the command
// line): a bit rate in kbit/s, and the length of the output extension.
inline constexpr std::uint32_t kMinBitRate = 64;
inline constexpr std::uint32_t kMaxBitRate = 256;
inline constexpr int kMaxExtensionChars = 4;

// The settings of the next batch run. They live as long as the main window
// (or one sornavi-batch call) and are never stored. Every job's description
// is made from them and the job alone (job_spec).
struct BatchSettings {
    std::uint32_t default_bit_rate = 128;  // kbit/s; each new job starts with it
    std::uint32_t compression_level = 1;
    std::int32_t mode_index = 0;                        // 0 STEREO
    std::int32_t priority_index = 2;                    // 2 BELOW NORMAL
    QString output_extension = QStringLiteral(".mp3");  // appended to the source path
    // sornavi-batch's own; the window keeps these defaults: variable bit rate
    // quality 0..9 (-1: constant), average bit rate in kbit/s (0: none), the
    // info tag with a constant bit rate, ReplayGain, and the source's own
    // tags and cover copied into an ID3v2 tag.
    int vbr_quality = -1;
    std::uint32_t abr_kbps = 0;
    bool info_tag = false;
    bool replaygain = false;
    bool copy_tags = false;
    // With -V or --abr and no -q: the library's own quality, as the lame
    // program has it (audio::EncodeSettings::library_quality).
    bool library_quality = false;
    // Each output decoded and held to its source before it gets its name.
    bool verify = false;

    bool operator==(const BatchSettings&) const = default;
};

}  // namespace sornavi
