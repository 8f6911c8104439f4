#include "encoder/cli/run_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "encoder/cli/terminal_text.h"
#include "encoder/core/job_table.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/source_walk.h"

namespace sornavi {

namespace {

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string base_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file itself: device and inode while it exists, else its file_key.
std::string file_identity(const std::string& path) {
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
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return join(file_key(folder), name);
}

}  // namespace

Plan plan_run(const CommandLine& command) {
    Plan plan;
    const bool mirrored = command.output_dir.has_value();
    const auto planned = [&](const std::string& path, const std::string& relative,
                             bool walked = false) {
        const Job job{path, source_file_size(path), command.settings.default_bit_rate, walked};
        PlannedJob planned_job{
            job_spec(job, command.settings, mirrored ? join(*command.output_dir, relative) : path),
            mirrored};
        planned_job.spec.copy_tags = command.tags;
        return planned_job;
    };
    std::vector<PlannedJob> named;
    for (const std::string& argument : command.files) {
        struct stat st = {};
        if (::stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            named.push_back(planned(argument, base_name(argument)));
            continue;
        }
        const WalkResult walk = walk_sources(
            argument, native_path(command.settings.output_extension), command.include_mp3);
        plan.skipped += walk.skipped_mp3;
        plan.skipped_mp3 += walk.skipped_mp3;
        for (const std::string& unreadable : walk.unreadable) {
            plan.notes.push_back("cannot read folder " + printable_name(unreadable));
            ++plan.failed;
            plan.exit_code = std::max(plan.exit_code, 1);
        }
        for (const FoundSource& found : walk.files)
            named.push_back(planned(found.path, found.relative, true));
    }

    std::set<std::string> seen_sources;
    std::map<std::string, std::string> outputs;  // identity -> the source that writes it
    for (PlannedJob& job : named) {
        const JobSpec& spec = job.spec;
        if (!seen_sources.insert(file_identity(spec.source_file)).second) continue;
        const auto [where, fresh] =
            outputs.emplace(output_identity(spec.output_file), spec.source_file);
        if (!fresh) {
            plan.notes.push_back(
                printable_name(spec.source_file) + " would be written to the same output as " +
                printable_name(where->second) + ": " + printable_name(spec.output_file));
            plan.exit_code = kUsageExitCode;
            continue;
        }
        struct stat st = {};
        if (command.skip_existing && ::lstat(spec.output_file.c_str(), &st) == 0) {
            ++plan.skipped;
            continue;
        }
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

}  // namespace sornavi
