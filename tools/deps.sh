#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the programs and the tests need,
# but only those that are missing. Uses sudo when not root.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev pkg-config
  python3  # tools/house_rules.py, run by the tests
  qt6-base-dev libmp3lame-dev libmspack-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libflac-dev libmpg123-dev
  libgtest-dev libgmock-dev
  fonts-liberation
  # real peers for tests: the loudness reference (libebur128), sound files (speech by espeak-ng), SZDD files, desktop entries (validator, gio launch), X server
  sox espeak-ng mscompress desktop-file-utils libglib2.0-bin xvfb xdotool x11-utils imagemagick mpg123 flac wavpack
  # the loader the completion script of sornavi-batch is tested with
  bash-completion
  libebur128-dev
  # the encoders the benchmark compares against
  lame ffmpeg hyperfine
  # peak memory of a program run, for the start-up benchmark
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
