#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a while on a
# copy of its seeds. Fails when any harness finds a crash, a hang, a leak or
# runs out of memory; the input that did it is kept in build-fuzz/findings/.
#
#   bash tools/fuzz.sh [--seconds N] [--no-build] [harness...]
#
# Seeds are the repository's fixtures (testdata/ folders, SZDD files made from
# them with mscompress) and the inputs checked in under fuzz/corpus/<harness>/.
# Replay a finding: build-fuzz/fuzz/<harness> build-fuzz/findings/<harness>/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
build_first=1
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("${1%_fuzzer}_fuzzer"); shift ;;
  esac
done

build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
if [ "$build_first" = 1 ]; then
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPROJECT_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build" --target fuzzers -j "${FUZZ_BUILD_JOBS:-$(nproc)}"
fi

if [ ${#wanted[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/*_fuzzer; do [ -x "$exe" ] && wanted+=("$(basename "$exe")"); done
fi
[ ${#wanted[@]} -gt 0 ] || { echo "fuzz.sh: no harnesses built in $build/fuzz" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

fixtures() { find "$@" -path '*/testdata/*' -type f ! -name '.*' 2>/dev/null || true; }

# Fills $1 with the seeds of harness $2.
gather_seeds() {
  local corpus=$1 harness=$2 f n=0
  mkdir -p "$corpus"
  case $harness in
    profile_fuzzer) for f in $(fixtures platform/ini setup/engine); do cp "$f" "$corpus/"; done ;;
    setup_list_fuzzer) for f in $(fixtures setup/engine); do cp "$f" "$corpus/"; done ;;
    lz_fuzzer)
      # Every fixture as it stands and as the compression tool leaves it.
      for f in $(fixtures platform setup encoder); do
        n=$((n + 1)); cp "$f" "$corpus/plain$n"
        if [ "$(stat -c %s "$f")" -le 65536 ]; then
          cp "$f" "$work/c$n" && mscompress "$work/c$n" && mv "$work/c${n}_" "$corpus/szdd$n"
        fi
      done ;;
    sound_reader_fuzzer)
      # Short files made by sox: every header the reader takes, and some it refuses.
      for spec in "wav -r 8000 -c 1 -b 16" "wav -r 44100 -c 2 -b 16" "aiff -r 22050 -c 1 -b 16" \
                  "aiff -r 11025 -c 2 -b 16" "wav -r 8000 -c 1 -b 8" "aiff -r 8000 -c 3 -b 16" \
                  "wav -r 48000 -c 2 -b 24"; do
        n=$((n + 1)); set -- $spec
        sox -n "${@:2}" "$corpus/sox$n.$1" synth 0.01 sine 440 2>/dev/null || true
      done
      # And one short file of each kind that is decoded rather than walked.
      sox -n -r 22050 -c 2 -b 16 "$work/tone.wav" synth 0.05 sine 440 2>/dev/null || true
      for spec in "flac -c:a flac" "ogg -c:a libvorbis" "opus -c:a libopus" "mp3 -c:a libmp3lame" \
                  "nometa.mp3 -c:a libmp3lame -write_xing 0 -id3v2_version 0" \
                  "w64 -c:a pcm_s16le" "caf -c:a pcm_s16le" "au -c:a pcm_s16be" \
                  "m4a -c:a aac -f ipod" "alac.m4a -c:a alac -f ipod" "aac -c:a aac -f adts" \
                  "wma -c:a wmav2 -f asf" "mka -c:a flac -f matroska" "webm -c:a libopus -f webm" \
                  "flac.oga -c:a flac -f ogg" "tags.flac -c:a flac -metadata title=T -metadata artist=A"; do
        set -- $spec
        ffmpeg -loglevel quiet -y -i "$work/tone.wav" "${@:2}" "$corpus/ffmpeg.$1" </dev/null || true
      done
      wavpack -q -y "$work/tone.wav" -o "$corpus/wavpack.wv" 2>/dev/null || true
      # What FFmpeg cannot decode and the formats' reference libraries do.
      ffmpeg -loglevel quiet -y -i "$work/tone.wav" -c:a pcm_s32le "$work/tone32.wav" </dev/null || true
      flac -s -f -o "$corpus/flac32.flac" "$work/tone32.wav" 2>/dev/null || true
      flac -s -f --ogg -o "$corpus/flac32.oga" "$work/tone32.wav" 2>/dev/null || true
      lame --quiet --freeformat -b 320 "$work/tone.wav" "$corpus/free.mp3" 2>/dev/null || true
      sox "$work/tone.wav" -t aifc "$corpus/sox.aifc" 2>/dev/null || true
      # The conformance files that are small enough to mutate quickly.
      for f in $(fixtures encoder/audio); do
        [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$corpus/"
      done ;;
    mp3_verify_fuzzer)
      # Short MP3s as our outputs are: bare, with the info tag, mono at MPEG-2, VBR.
      sox -n -r 44100 -c 2 -b 16 "$work/v44.wav" synth 0.1 sine 440 2>/dev/null || true
      sox -n -r 22050 -c 1 -b 16 "$work/v22.wav" synth 0.1 sine 440 2>/dev/null || true
      for spec in "bare v44 -b:a 128k -write_xing 0" "tag v44 -b:a 128k" "mono v22 -b:a 64k" \
                  "vbr v44 -q:a 2"; do
        set -- $spec
        ffmpeg -loglevel quiet -y -i "$work/$2.wav" -c:a libmp3lame -id3v2_version 0 "${@:3}" \
          "$corpus/$1.mp3" </dev/null || true
      done ;;
  esac
  if [ -d "fuzz/corpus/$harness" ]; then cp -r "fuzz/corpus/$harness/." "$corpus/"; fi
}

failed=()
missing=()
summary=()
for harness in "${wanted[@]}"; do
  exe=$build/fuzz/$harness
  [ -x "$exe" ] || { echo "fuzz.sh: no harness $harness in $build/fuzz" >&2; missing+=("$harness"); continue; }
  corpus=$work/$harness/corpus
  gather_seeds "$corpus" "$harness"
  findings=$build/findings/$harness
  mkdir -p "$findings"
  # Per harness: a dictionary of tokens, and extra libFuzzer options (one a line).
  extra=()
  [ -f "fuzz/$harness.dict" ] && extra+=(-dict="$root/fuzz/$harness.dict")
  [ -f "fuzz/$harness.options" ] && mapfile -t -O ${#extra[@]} extra < "fuzz/$harness.options"
  
  # Allocation stacks are kept to two frames: Qt's libraries are built without
  # frame pointers, so the fast unwinder reads different junk past the first Qt
  # frame on every run, and a harness's stored stacks (its memory) grew without
  # end. A finding replayed by hand shows its whole stacks.
  log=$work/$harness/log
  echo "== $harness: $(find "$corpus" -type f | wc -l) seeds, ${seconds}s"
  set +e
  (cd "$work/$harness" && TMPDIR="$work/$harness" \
    ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:malloc_context_size=2" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0" \
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "${extra[@]}" "$corpus" >"$log" 2>&1)
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(printf '%-22s %10s execs/s %12s executions' "$harness" "${rate:-?}" "${execs:-?}")
  if [ $rc -ne 0 ]; then
    failed+=("$harness")
    line="$line  FINDING (exit $rc)"
    echo "---- $harness: last lines of its log" >&2
    grep -v '^#[0-9]' "$log" | tail -60 >&2
    ls -t "$findings" | head -3 | sed "s|^|finding: $findings/|" >&2
  fi
  echo "$line"
  summary+=("$line")
done

if [ ${#summary[@]} -gt 0 ]; then
  echo "== fuzzing summary (${seconds}s per harness)"
  printf '%s\n' "${summary[@]}"
fi
[ ${#failed[@]} -eq 0 ] || echo "fuzz.sh: findings in ${failed[*]}" >&2
[ ${#missing[@]} -eq 0 ] || echo "fuzz.sh: no such harness: ${missing[*]}" >&2
[ ${#failed[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ]
