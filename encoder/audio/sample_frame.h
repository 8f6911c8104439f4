#pragma once

// The largest frame a read asks for, shared by the reader, the loudness meter
// and the verifier.

namespace audio {

// Samples per channel in the largest MPEG Layer III frame; a read never asks
// for more.
inline constexpr int MAX_FRAME_SAMPLES = 1152;

}  // namespace audio
