#pragma once

// Temporaries of outputs left behind by a run that could not clean up
// (SIGKILL, a power cut). A writer keeps its temporary locked (flock) from
// the moment it exists until it is renamed or removed, so one that nobody
// holds locked is stale and may go.

#include <cstddef>
#include <string>

namespace sornavi {

// A temporary name beside path (".NAME.XXXXXX.part"): same folder, hidden,
// never ending in an output extension, XXXXXX random hex (attempt varies it
// after a clash). The final name is cut so the temporary one stays within
// the system's limit for one name.
std::string temporary_name_for(const std::string& path, unsigned attempt);

// The part of a temporary's name that comes from its output's name (".NAME.
// XXXXXX.part" gives "NAME"; the output's name is cut to kTemporaryNameRoom
// bytes there); empty when entry is no temporary of ours.
std::string temporary_output_name(const std::string& entry);

// How many bytes of an output's name its temporary keeps.
inline constexpr std::size_t kTemporaryNameRoom = 200;

// Removes the stale temporaries of the output whose name (last component)
// is name in folder ("" for the working folder, else ending in "/"). Each
// folder is listed once per process.
void remove_stale_temporaries(const std::string& folder, const std::string& name);

// Whether a temporary just created and locked through fd is still linked:
// another run's cleanup may have taken it between its creation and the lock.
bool still_linked(int fd);

}  // namespace sornavi
