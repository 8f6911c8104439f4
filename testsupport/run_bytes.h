#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct BytesRun {
    int exit_code = -1;  // -2 when a signal ended it, -1 when it could not be started
    std::string err;
};

// Runs program in folder with arguments as bytes (a name need not be UTF-8,
// which QProcess's texts cannot carry), standard output discarded and
// standard error kept.
BytesRun run_bytes(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& args);

}  // namespace testsupport
