#pragma once

// Our stand-in for the LZ expansion functions the setup program copies its
// files with: a file compressed by the Windows file compression tool (an SZDD
// file) arrives expanded, any other file byte for byte. The expansion itself
// is libmspack's.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <optional>

namespace platform::lz {

// The first bytes of every SZDD file.
inline constexpr QByteArrayView kSzddMagic("SZDD\x88\xF0\x27\x33", 8);

bool is_szdd(QByteArrayView head);

// Where expand_copy_file stopped. The steps run in this order, so the first
// failure is the one reported.
enum class CopyResult {
    Ok,
    SourceOpenFailed,       // the source cannot be opened for reading
    DestinationOpenFailed,  // the destination cannot be created or replaced
    CopyFailed,             // reading, expanding or writing failed
};

// Opens the source read-only, creates the destination, copies the source
// into it (expanding an SZDD file) and closes the destination, then the
// source, whatever happened. Each path may be a Windows path (mapped onto the
// Windows file tree) or a native absolute one.
//
// The destination is written to a temporary file beside it and renamed over
// it only when the whole copy succeeded: an existing destination is
// replaced, but a failed copy leaves it as it was (and no half file when
// there was none). A destination that is a folder, or an existing file that
// may not be written, cannot be opened.
// When it fails and `reason` is given, the system's words for why (disk
// full, permission denied, ...) go there.
CopyResult expand_copy_file(const QString& source, const QString& destination,
                            QString* reason = nullptr);

// The copy step on open devices: the whole source (a random-access device,
// at its start) written to destination. An SZDD file must expand to exactly
// the length its header gives; fewer bytes (a cut or damaged file) fail,
// bytes decoded beyond that length are dropped. False on any read, expansion
// or write failure.
bool expand_copy(QIODevice& source, QIODevice& destination);

// The same in memory: the bytes a copy of a file holding `bytes` would
// hold, or nothing when the copy would fail.
std::optional<QByteArray> expand(QByteArrayView bytes);

}  // namespace platform::lz
