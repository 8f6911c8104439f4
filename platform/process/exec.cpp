/*
 * Turns a Qt string list into the null-terminated pointer array execvp needs.
 */
#include "platform/process/exec.h"

#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <vector>

namespace platform::process {

void replace_process(const QStringList& command) {
    if (command.isEmpty()) return;
    std::vector<QByteArray> bytes;
    for (const QString& arg : command) bytes.push_back(QFile::encodeName(arg));
    // Pointers are taken only once bytes has stopped growing, since they point into its elements'
    // buffers.
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execvp(argv[0], argv.data());
}

}  // namespace platform::process
