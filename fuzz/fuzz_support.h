#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// What every harness shares: a private home for the whole run, and checks
// that turn a broken promise into a finding.
namespace fuzz {

// HOME, the XDG folders and WINEPREFIX point into one temporary folder for the
// rest of the process (under $TMPDIR, which tools/fuzz.sh points at its own
// work folder), so nothing a harness does reaches the real home. Returns that
// home (HOME; WINEPREFIX is its .wine), whose parent folder is the harness's
// own too: a place outside the home. Call it from LLVMFuzzerInitialize.
QString private_home();

// A broken promise: prints what and where, then aborts, which libFuzzer
// reports as a crash with the input that caused it.
[[noreturn]] void fail(const char* what, const char* file, int line);

// Writes the bytes to the path, replacing it; aborts when it cannot.
void write_input(const QString& path, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::fuzz::fail("check failed: " #condition, __FILE__, __LINE__))
