/*
 * Collects an album's encoded tracks, possibly from several threads, and completes them together.
 * Each finished or failed track lowers a shared count under the mutex, and the call that finds it
 * at zero takes the waiting list. That caller then computes the gains and does the file work
 * outside the lock, which is held again only to record a failure. Cancelling empties the list and
 * turns later tracks away.
 */
#include "encoder/core/album_gain.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "encoder/audio/id3v2_tag.h"
#include "encoder/core/output_file.h"

namespace sornavi {

AlbumGain::~AlbumGain() {
    cancel();
}

void AlbumGain::track_finished(std::string source, std::unique_ptr<OutputFile> output,
                               std::size_t tag_size, audio::SourceTags tags,
                               std::unique_ptr<audio::LoudnessMeter> meter) {
    // A waiting track holds no descriptor: an album of any size waits within
    // the open-file limit.
    output->set_aside();
    std::vector<Track> tracks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;  // the output goes with it
        waiting_.push_back(
            {std::move(source), std::move(output), tag_size, std::move(tags), std::move(meter)});
        // The count is unsigned: a decrement at zero would wrap to a huge value and the album
        // would never complete.
        if (tracks_left_ > 0) --tracks_left_;
        tracks = take_if_complete();
    }
    complete(std::move(tracks));
}

void AlbumGain::track_failed() {
    std::vector<Track> tracks;
    {
        std::lock_guard lock(mutex_);
        if (tracks_left_ > 0) --tracks_left_;
        tracks = take_if_complete();
    }
    complete(std::move(tracks));
}

void AlbumGain::cancel() {
    // Declared outside the locked block, so the outputs are destroyed, with their file work, after
    // the mutex is released.
    std::vector<Track> tracks;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        tracks = std::move(waiting_);
        waiting_.clear();
    }
    // Each OutputFile discards its unfinished file as it goes.
}

std::vector<AlbumGain::Track> AlbumGain::take_if_complete() {
    // An empty result means nothing to do, and complete() returns at once on it.
    if (cancelled_ || tracks_left_ > 0) return {};
    std::vector<Track> tracks = std::move(waiting_);
    waiting_.clear();
    return tracks;
}

void AlbumGain::complete(std::vector<Track> tracks) {
    if (tracks.empty()) return;
    std::vector<const audio::LoudnessMeter*> meters;
    double album_peak = 0;
    for (const Track& track : tracks) {
        if (!track.meter) continue;
        meters.push_back(track.meter.get());
        // The album peak is the highest track peak: 0.5 and 0.9 give 0.9.
        album_peak = std::max(album_peak, track.meter->peak());
    }
    const audio::ReplayGain album =
        audio::replay_gain(audio::LoudnessMeter::loudness_of(meters), album_peak);
    for (Track& track : tracks) {
        // A track without a meter gets default track values but still the album's.
        const audio::ReplayGain own =
            track.meter ? audio::replay_gain(track.meter->loudness(), track.meter->peak())
                        : audio::ReplayGain{};
        const std::vector<unsigned char> tag =
            audio::id3v2_tag(track.tags, audio::replay_gain_texts(own, album), track.tag_size);
        // The room kept holds the widest values, so the tag always fits.
        if (tag.size() != track.tag_size)
            track.output->fail_with(EOVERFLOW, "the tag outgrew its room");
        if (track.output->write_at(0, tag.data(), tag.size()) && track.output->commit()) continue;
        // The failed output is gone already; the album's others stay whole.
        std::lock_guard lock(mutex_);
        failures_.push_back({std::move(track.source), track.output->job_failure()});
    }
}

std::vector<AlbumFailure> AlbumGain::take_failures() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so each failure is handed out once.
    return std::exchange(failures_, {});
}

}  // namespace sornavi
