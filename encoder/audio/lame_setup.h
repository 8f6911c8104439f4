#pragma once

// The one lock around libmp3lame's creation of an encoder.

#include <mutex>

namespace audio {

// libmp3lame fills tables shared by all its encoders while it creates and
// initialises one; every caller in the process takes turns there.
std::mutex& lame_setup_mutex();

}  // namespace audio
