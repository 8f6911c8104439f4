/*
 * Forks a child that enters the folder and turns into the program, while the parent gathers its
 * standard error through a pipe and then its exit status.
 */
#include "testsupport/run_bytes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

BytesRun run_bytes(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    // Everything the child needs is made before the fork.
    std::vector<std::string> storage = {program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so storage must not grow from here on.
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // _exit skips the exit handlers and buffers copied from the parent; 126 means the folder
        // failed, 127 the program.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    BytesRun result;
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    char buffer[4096];
    // Reading to the end before waitpid keeps a talkative child from blocking on a full pipe.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return result;
}

}  // namespace testsupport
