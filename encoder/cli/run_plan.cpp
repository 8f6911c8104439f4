/*
 * Turns a parsed command line into the list of jobs to encode, in three passes. The first makes a
 * job for each file named and each one found in a folder, leaving out other shares; the second
 * drops sources met before, refuses two sources for one output and notes which jobs could be
 * skipped; the third makes the skips final and, with ReplayGain, ties the jobs of a folder to one
 * AlbumGain. The order matters, because a skip can be undone by another file of the same folder
 * and the tracks can be counted only once the jobs are settled.
 */
#include "encoder/cli/run_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "encoder/cli/terminal_text.h"
#include "encoder/core/album_gain.h"
#include "encoder/core/job_table.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/source_walk.h"

namespace sornavi {

namespace {

std::string join(const std::string& folder, const std::string& name) {
    // Keeps "out/" and "a.wav" from becoming "out//a.wav".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so "music/album/" gives "album".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file itself: device and inode while it exists, else its file_key.
std::string file_identity(const std::string& path) {
    // stat follows links, so a link and its target get one identity, as do two hard links. The
    // "inode" and "path" prefixes keep the two kinds of key from ever being equal.
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "path " + file_key(path);
}

// An output by its folder (resolved) and its own name: a link in its place
// is replaced by the output, not written through, so it is not followed.
std::string output_identity(const std::string& path) {
    const std::string name = base_name(path);
    const std::size_t slash = path.rfind('/');
    // The slash stays in the folder, so "/x.mp3" gives "/" and not an empty name.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return join(file_key(folder), name);
}

std::string folder_of(const std::string& path) {
    // The resolved folder serves as the key of an album, so two spellings of one folder count as
    // one album.
    const std::size_t slash = path.rfind('/');
    return file_key(slash == std::string::npos ? "." : path.substr(0, slash + 1));
}

// Why a source would be left alone by --skip-existing or --update, if at all.
std::optional<SkipReason> reason_to_skip(const CommandLine& command, const JobSpec& spec) {
    // Asked first, so with both options a finished output is reported as exists, whatever its age.
    if (command.skip_existing && finished_output(spec.output_file)) return SkipReason::exists;
    if (command.update && up_to_date(spec.source_file, spec.output_file))
        return SkipReason::up_to_date;
    return std::nullopt;
}

}  // namespace

Plan plan_run(const CommandLine& command) {
    Plan plan;
    const bool mirrored = command.output_dir.has_value();
    // The relative name matters only with -o; otherwise the output is named from the source's own
    // path.
    const auto planned = [&](const std::string& path, const std::string& relative,
                             bool walked = false) {
        const Job job{path, source_file_size(path), command.settings.default_bit_rate, walked};
        PlannedJob planned_job{
            job_spec(job, command.settings, mirrored ? join(*command.output_dir, relative) : path),
            mirrored};
        JobSpec& spec = planned_job.spec;
        spec.copy_tags = command.tags;
        spec.encode.vbr_quality = command.vbr_quality;
        spec.encode.abr_kbps = command.abr_kbps;
        spec.encode.info_tag = command.info_tag;
        spec.encode.replaygain = command.replaygain;
        spec.encode.verify = command.verify;
        return planned_job;
    };
    // Another share's source is none of this run's business, not even to count.
    const auto in_share = [&](const std::string& relative) {
        // The count is tested first, so shard_of is never called with 0 shares. The key comes from
        // the relative name and not from the path as typed.
        return command.shard_count == 0 || shard_of(shard_key(relative, command.replaygain),
                                                    command.shard_count) == command.shard_index;
    };
    std::vector<PlannedJob> named;
    for (const std::string& argument : command.files) {
        struct stat st = {};
        // A path that cannot be read goes on as a file, so its job can report the failure. A link
        // to a folder is walked, because stat follows it.
        if (::stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (in_share(base_name(argument)))
                named.push_back(planned(argument, base_name(argument)));
            continue;
        }
        const WalkResult walk = walk_sources(
            argument, native_path(command.settings.output_extension), command.include_mp3);
        for (const FoundSource& mp3 : walk.skipped_mp3)
            if (in_share(mp3.relative))
                plan.skipped.emplace_back(mp3.path, SkipReason::mp3_left_out);
        for (const std::string& unreadable : walk.unreadable) {
            plan.notes.push_back("cannot read folder " + printable_name(unreadable));
            ++plan.failed;
            // max keeps a worse code that is already set; the other folders are still walked.
            plan.exit_code = std::max(plan.exit_code, 1);
        }
        for (const FoundSource& found : walk.files)
            if (in_share(found.relative))
                named.push_back(planned(found.path, found.relative, true));
    }

    std::set<std::string> seen_sources;
    std::map<std::string, std::string> outputs;  // identity -> the source that writes it
    // The reason waits beside its job, as the albums due are not known yet.
    std::vector<std::pair<PlannedJob, std::optional<SkipReason>>> kept;
    for (PlannedJob& job : named) {
        const JobSpec& spec = job.spec;
        // The first spelling wins: a later one finds its identity already in the set.
        if (!seen_sources.insert(file_identity(spec.source_file)).second) {
            plan.skipped.emplace_back(spec.source_file, SkipReason::another_name);
            continue;
        }
        // emplace leaves an entry that is there untouched, so where leads to the source that
        // claimed the output first.
        const auto [where, fresh] =
            outputs.emplace(output_identity(spec.output_file), spec.source_file);
        if (!fresh) {
            plan.notes.push_back(
                printable_name(spec.source_file) + " would be written to the same output as " +
                printable_name(where->second) + ": " + printable_name(spec.output_file));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        // Comes after the clash check, so two sources for one output are refused even if that
        // output exists.
        const std::optional<SkipReason> reason = reason_to_skip(command, spec);
        // spec refers into job and must not be used after this move.
        kept.emplace_back(std::move(job), reason);
    }
    // An album's values need all of its tracks: with ReplayGain a folder is
    // encoded whole once any of its files is due.
    std::set<std::string> albums_due;
    if (command.replaygain)
        for (const auto& [job, reason] : kept)
            if (!reason) albums_due.insert(folder_of(job.spec.source_file));
    for (auto& [job, reason] : kept) {
        // With nine of ten tracks up to date, the one that is due brings all ten back. Without
        // ReplayGain the set is empty and every reason stands.
        if (reason && !albums_due.count(folder_of(job.spec.source_file)))
            plan.skipped.emplace_back(job.spec.source_file, *reason);
        else
            plan.jobs.push_back(std::move(job));
    }
    if (command.replaygain) {
        // Counted from the final jobs, so each AlbumGain is made for exactly the number of jobs
        // that will share it.
        std::map<std::string, std::size_t> tracks;
        for (const PlannedJob& job : plan.jobs) ++tracks[folder_of(job.spec.source_file)];
        std::map<std::string, std::shared_ptr<AlbumGain>> albums;
        for (const auto& [folder, count] : tracks)
            albums[folder] = std::make_shared<AlbumGain>(count);
        for (PlannedJob& job : plan.jobs) job.spec.album = albums[folder_of(job.spec.source_file)];
    }
    return plan;
}

}  // namespace sornavi
