#pragma once

// ReplayGain's album values need every track of the album measured, while
// each output must still appear whole, with its final tag, in one rename.
// So an album's finished tracks wait under their temporary names (written,
// not yet flushed) until its last track is measured; then each
// gets its tag rewritten in place with the track's and the album's values,
// is flushed to disk and renamed. The tag's size was fixed when the track
// began (room for the widest values, padded), so nothing else in the file
// moves. What it costs: an album's outputs appear together when its last
// track ends, each waiting track holds its tags (with the cover) in memory
// until then (but no open file: it is set aside and opened again by its
// temporary name), and a run ended early loses the album's waiting tracks
// (they are removed like any unfinished output).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/audio/loudness.h"
#include "encoder/audio/source_tags.h"

namespace sornavi {

class OutputFile;

// A track whose output could not be completed: the job it came from (its
// source) and why ("Error writing mp3 file!", naming the output).
struct AlbumFailure {
    std::string source;
    audio::Failure failure;
};

class AlbumGain {
  public:
    // tracks: how many jobs belong to the album.
    explicit AlbumGain(std::size_t tracks) : tracks_left_(tracks) {}
    AlbumGain(const AlbumGain&) = delete;
    AlbumGain& operator=(const AlbumGain&) = delete;
    ~AlbumGain();  // discards tracks still waiting

    // A track written to its end (its tag of tag_size bytes first), from
    // the job of `source`. Once it is the album's last, every waiting track
    // gets its values and its final name on this thread. A track whose write
    // or rename fails there is removed and kept as a failure of its own job
    // (take_failures); the others are completed all the same.
    void track_finished(std::string source, std::unique_ptr<OutputFile> output,
                        std::size_t tag_size, audio::SourceTags tags,
                        std::unique_ptr<audio::LoudnessMeter> meter);
    // A track that failed: the album is completed without it.
    void track_failed();
    // The tracks that failed in the album's completion since the last call,
    // for the run to count and report as the failures of their jobs.
    std::vector<AlbumFailure> take_failures();
    // The run was stopped: nothing of the album is finished any more; the
    // waiting tracks are removed.
    void cancel();

  private:
    struct Track {
        std::string source;
        std::unique_ptr<OutputFile> output;
        std::size_t tag_size = 0;
        audio::SourceTags tags;
        std::unique_ptr<audio::LoudnessMeter> meter;
    };

    // Called once the last track is in, outside the lock.
    void complete(std::vector<Track> tracks);
    // Takes the waiting tracks when the album is complete (under mutex_).
    std::vector<Track> take_if_complete();

    std::mutex mutex_;
    std::size_t tracks_left_;
    bool cancelled_ = false;
    std::vector<Track> waiting_;
    std::vector<AlbumFailure> failures_;
};

}  // namespace sornavi
