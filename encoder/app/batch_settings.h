#pragma once

#include <QString>
#include <cstdint>

namespace sornavi {

// The settings of the next batch run. They live as long as the main window
// and are never stored.
struct BatchSettings {
    std::uint32_t default_bit_rate = 128;  // kbit/s; each new job starts with it
    std::uint32_t compression_level = 1;
    std::int32_t mode_index = 0;                        // 0 STEREO
    std::int32_t priority_index = 2;                    // 2 BELOW NORMAL
    QString output_extension = QStringLiteral(".mp3");  // appended to the source path
};

}  // namespace sornavi
