#!/bin/bash
# Joins three recorded pieces of music from the public FLAC test files
# (https://github.com/ietf-wg-cellar/flac-test-files, folder subset) into one
# 16-bit 44100 Hz stereo WAV of 75.7 s: the source of the music rows of
# bench_encode --verify --music (bench/README.md).
#
#   bench/music_wav.sh CHECKOUT OUT.wav
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 FLAC-TEST-FILES-CHECKOUT OUT.wav" >&2
    exit 2
fi
subset="$1/subset"
ffmpeg -v error -y \
    -i "$subset/24 - variable blocksize file created with flake revision 264.flac" \
    -i "$subset/26 - variable blocksize file created with CUETools.Flake 2.1.6.flac" \
    -i "$subset/27 - old format variable blocksize file created with Flake 0.11.flac" \
    -filter_complex "[0:a][1:a][2:a]concat=n=3:v=0:a=1" -c:a pcm_s16le -map_metadata -1 "$2"
echo "$2: $(ffmpeg -v error -i "$2" -f s16le - | md5sum | cut -d' ' -f1) (MD5 of its samples)"
