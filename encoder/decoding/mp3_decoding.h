#pragma once

// The decoding of our own outputs, for their verification: an MP3 decoded
// by libmpg123, the reference decoder of MPEG audio.

#include <string>

#include "encoder/audio/decoding_module.h"

namespace audio {

// Decodes the MP3 at path gaplessly (an info tag's delay and padding taken
// off) into sink, as 32-bit float samples. Empty when it was decoded to its
// end or the sink stopped it; else why not ("the MP3 cannot be opened: ...").
std::string decode_mp3_file(const std::string& path, Mp3Sink& sink);

}  // namespace audio
