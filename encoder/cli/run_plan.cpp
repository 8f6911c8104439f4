#include "encoder/cli/run_plan.h"

#include <sys/stat.h>

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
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

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so "music/album/" gives "album".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    // The resolved folder serves as the key of an album, so two spellings of one folder count as
    // one album.
    const std::size_t slash = path.rfind('/');
    return file_key(slash == std::string::npos ? "." : path.substr(0, slash + 1));
}

// The name an output is formed from (the extension is then added): the
// source's path, or its place below -o, with the source's extension taken
// off when the command line replaces it ("A/t.flac" -> "A/t"; a name with
// no extension, or only a leading dot, keeps its whole name).
std::string output_stem(const CommandLine& command, const std::string& path,
                        const std::string& relative) {
    std::string stem = command.output_dir ? join_path(*command.output_dir, relative) : path;
    if (!command.replaces_extension()) return stem;
    const std::size_t name_start = stem.rfind('/') == std::string::npos ? 0 : stem.rfind('/') + 1;
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > name_start) stem.erase(dot);
    return stem;
}

constexpr char kNotToldApart[] = " where case and Unicode forms are not told apart";

// A name as a file system that ignores case and Unicode forms knows it (FAT,
// exFAT and NTFS under Windows fold case; HFS+, APFS and ext4's casefold
// folders also the composed and decomposed forms of one letter): composed,
// case folded. A name
// that is not UTF-8 has its ASCII letters folded only.
std::string folded(std::string_view name) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(name.data(), qsizetype(name.size())));
    if (utf8.hasError()) {
        std::string lowered(name);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    }
    return text.normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C)
        .toStdString();
}

// Where an output lands on a file system that folds names: the folder the
// run writes into as the system has it, then the names the run chooses
// (below -o its whole path there, beside the source its own name) folded.
// Two folders that are both there are two folders, whatever their names.
std::string folded_place(const CommandLine& command, const std::string& output) {
    std::string base = command.output_dir ? join_path(*command.output_dir, "") : std::string();
    if (!command.output_dir || !output.starts_with(base)) {
        const std::size_t slash = output.rfind('/');
        base = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    }
    return file_place(base.empty() ? "." : base) + "/" + folded(output.substr(base.size()));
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
    const auto planned = [&](const std::string& path, const std::string& relative,
                             bool walked = false) {
        const Job job{path, source_file_size(path), command.settings.default_bit_rate, walked};
        return PlannedJob{job_spec(job, command.settings, output_stem(command, path, relative)),
                          mirrored};
    };
    // Another share's source is none of this run's business, not even to
    // count; but every refusal below is the whole run's, so that each share
    // refuses what the whole run would.
    const auto in_share = [&](const std::string& relative) {
        return command.shard_count == 0 ||
               shard_of(shard_key(relative, command.settings.replaygain), command.shard_count) ==
                   command.shard_index;
    };
    std::vector<std::pair<PlannedJob, bool>> named;  // with whether it is of this share
    for (const std::string& argument : command.files) {
        struct stat st = {};
        if (::stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            named.emplace_back(planned(argument, base_name(argument)),
                               in_share(base_name(argument)));
            continue;
        }
        const WalkResult walk = walk_sources(
            argument, native_path(command.settings.output_extension), command.include_mp3);
        for (const FoundSource& mp3 : walk.skipped_mp3)
            if (in_share(mp3.relative))
                plan.skipped.emplace_back(mp3.path, SkipReason::mp3_left_out);
        for (const FoundSource& special : walk.not_files)
            if (in_share(special.relative))
                plan.skipped.emplace_back(special.path, SkipReason::not_a_file);
        for (const std::string& unreadable : walk.unreadable) {
            plan.notes.push_back("cannot read folder " + printable_name(unreadable));
            ++plan.failed;
            plan.exit_code = std::max(plan.exit_code, 1);
        }
        for (const FoundSource& found : walk.files)
            named.emplace_back(planned(found.path, found.relative, true), in_share(found.relative));
    }

    // Every source of the run that is there now, by its place, so no output
    // is renamed over one (x.mp3 with --names replace, -o lib lib with
    // --include-mp3). A source that an earlier job writes ("a.wav
    // a.wav.mp3") is no user's file yet, and the window encodes it too.
    std::map<std::string, std::string> sources;         // place -> the source's name
    std::map<std::string, std::string> folded_sources;  // folded_place -> the source's name
    for (const auto& [job, mine] : named) {
        struct stat st = {};
        if (::lstat(job.spec.source_file.c_str(), &st) == 0) {
            sources.emplace(file_place(job.spec.source_file), job.spec.source_file);
            folded_sources.emplace(folded_place(command, job.spec.source_file),
                                   job.spec.source_file);
        }
    }
    std::set<std::string> seen_sources;
    std::map<std::string, std::string> outputs;         // identity -> the source that writes it
    std::map<std::string, std::string> folded_outputs;  // folded_place -> the source
    std::vector<std::pair<PlannedJob, std::optional<SkipReason>>> kept;
    for (auto& [job, mine] : named) {
        const JobSpec& spec = job.spec;
        if (!seen_sources.insert(file_key(spec.source_file)).second) {
            if (mine) plan.skipped.emplace_back(spec.source_file, SkipReason::another_name);
            continue;
        }
        // A source in the output's place, or one that folds together with it.
        const std::string* over = nullptr;
        std::string where_folded;
        if (const auto source = sources.find(file_place(spec.output_file));
            source != sources.end()) {
            over = &source->second;
        } else if (const auto folded_source =
                       folded_sources.find(folded_place(command, spec.output_file));
                   folded_source != folded_sources.end()) {
            over = &folded_source->second;
            where_folded = kNotToldApart;
        }
        if (over) {
            plan.notes.push_back(*over == spec.source_file
                                     ? printable_name(spec.source_file) +
                                           ": the output would replace its source" + where_folded
                                     : printable_name(spec.source_file) +
                                           " would be written over the source " +
                                           printable_name(*over) + where_folded + ": " +
                                           printable_name(spec.output_file));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        const auto [where, fresh] = outputs.emplace(file_place(spec.output_file), spec.source_file);
        if (!fresh) {
            plan.notes.push_back(
                printable_name(spec.source_file) + " would be written to the same output as " +
                printable_name(where->second) + ": " + printable_name(spec.output_file));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        // A mirror is meant for players (FAT, exFAT), and whether the file
        // system below the output folder folds names cannot be told before
        // it is written (a folder not made yet, a share, a casefold folder
        // of ext4): names that fold together are refused wherever it lies.
        const auto [met, apart] =
            folded_outputs.emplace(folded_place(command, spec.output_file), spec.source_file);
        if (!apart) {
            plan.notes.push_back(printable_name(spec.source_file) +
                                 " would be written to the same output as " +
                                 printable_name(met->second) + kNotToldApart + ": " +
                                 printable_name(spec.output_file));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        if (!mine) continue;
        const std::optional<SkipReason> reason = reason_to_skip(command, spec);
        kept.emplace_back(std::move(job), reason);
    }
    // An album's values need all of its tracks: with ReplayGain a folder is
    // encoded whole once any of its files is due.
    std::set<std::string> albums_due;
    if (command.settings.replaygain)
        for (const auto& [job, reason] : kept)
            if (!reason) albums_due.insert(folder_of(job.spec.source_file));
    for (auto& [job, reason] : kept) {
        if (reason && !albums_due.count(folder_of(job.spec.source_file)))
            plan.skipped.emplace_back(job.spec.source_file, *reason);
        else
            plan.jobs.push_back(std::move(job));
    }
    // No output of the run replaces another, however the file system
    // compares their names.
    const auto run_outputs = std::make_shared<RunOutputs>();
    for (PlannedJob& job : plan.jobs) {
        job.spec.run_outputs = run_outputs;
        job.spec.carries_source_time = true;
    }
    if (command.settings.replaygain) {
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
