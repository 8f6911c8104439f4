#include "platform/lz/lz.h"

#include <mspack.h>

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/wintree/listing_cache.h"
#include "platform/wintree/wintree.h"

namespace platform::lz {

namespace {

// libmspack reaches its files through a table of I/O functions and hands
// them the "file name" we give it untouched, so a name can point at one of
// these and the decompressor works on our devices.
struct Stream {
    QIODevice* device;
    qint64 room;  // bytes still wanted on output; the rest is dropped
};

Stream* stream_of(mspack_file* file) {
    return reinterpret_cast<Stream*>(file);
}

mspack_file* io_open(mspack_system*, const char* name, int) {
    return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}

void io_close(mspack_file*) {}

int io_read(mspack_file* file, void* buffer, int bytes) {
    const qint64 got = stream_of(file)->device->read(static_cast<char*>(buffer), bytes);
    return got < 0 ? -1 : int(got);
}

int io_write(mspack_file* file, void* buffer, int bytes) {
    Stream* s = stream_of(file);
    const qint64 keep = std::min<qint64>(bytes, s->room);
    if (keep > 0 && s->device->write(static_cast<const char*>(buffer), keep) != keep) return -1;
    s->room -= keep;
    return bytes;
}

int io_seek(mspack_file* file, off_t offset, int mode) {
    QIODevice* device = stream_of(file)->device;
    qint64 base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR)
        base = device->pos();
    else if (mode == MSPACK_SYS_SEEK_END)
        base = device->size();
    else if (mode != MSPACK_SYS_SEEK_START)
        return -1;
    const qint64 to = base + offset;
    return to >= 0 && device->seek(to) ? 0 : -1;
}

off_t io_tell(mspack_file* file) {
    return off_t(stream_of(file)->device->pos());
}

void io_message(mspack_file*, const char*, ...) {}

void* io_alloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}

void io_free(void* p) {
    std::free(p);
}

void io_copy(void* from, void* to, size_t bytes) {
    std::memmove(to, from, bytes);
}

mspack_system device_system = {io_open,    io_close, io_read, io_write, io_seek, io_tell,
                               io_message, io_alloc, io_free, io_copy,  nullptr};

struct DecompressorDeleter {
    void operator()(msszdd_decompressor* d) const { mspack_destroy_szdd_decompressor(d); }
};

bool expand_szdd(QIODevice& source, QIODevice& destination) {
    std::unique_ptr<msszdd_decompressor, DecompressorDeleter> szdd(
        mspack_create_szdd_decompressor(&device_system));
    if (!szdd) return false;
    Stream in{&source, 0};
    const char* in_name = reinterpret_cast<const char*>(&in);
    msszddd_header* header = szdd->open(szdd.get(), in_name);
    if (!header) return false;
    // The decoder runs to the end of its input and cannot tell a cut file
    // from a whole one; the header's length can.
    Stream out{&destination, qint64(header->length)};
    const int status = szdd->extract(szdd.get(), header, reinterpret_cast<const char*>(&out));
    szdd->close(szdd.get(), header);
    return status == MSPACK_ERR_OK && out.room == 0;
}

bool copy_plain(QIODevice& source, QIODevice& destination) {
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (destination.write(buffer, got) != got) return false;
    }
}

// Windows paths name files in the Windows file tree; native ones stand.
QString native(const QString& path) {
    return wintree::native_path(path);
}

}  // namespace

bool is_szdd(QByteArrayView head) {
    return head.startsWith(kSzddMagic);
}

bool expand_copy(QIODevice& source, QIODevice& destination) {
    char head[kSzddMagic.size()];
    const qint64 got = source.peek(head, sizeof head);
    if (got < 0) return false;
    if (is_szdd(QByteArrayView(head, got))) return expand_szdd(source, destination);
    return copy_plain(source, destination);
}

std::optional<QByteArray> expand(QByteArrayView bytes) {
    QByteArray data = bytes.toByteArray();
    QBuffer in(&data);
    QByteArray expanded;
    QBuffer out(&expanded);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    if (!expand_copy(in, out)) return std::nullopt;
    return expanded;
}

CopyResult expand_copy_file(const QString& source, const QString& destination, QString* reason) {
    const auto fail = [reason](CopyResult result, const QString& why) {
        if (reason) *reason = why;
        return result;
    };
    // Declared in this order so the destination is closed first, then the
    // source, on every way out.
    QFile in(native(source));
    if (!in.open(QIODevice::ReadOnly)) return fail(CopyResult::SourceOpenFailed, in.errorString());
    const QString target = native(destination);
    QSaveFile out(target);
    // A save file without a name opens, and fails only when committed.
    if (target.isEmpty())
        return fail(CopyResult::DestinationOpenFailed, QStringLiteral("no such file or directory"));
    if (!out.open(QIODevice::WriteOnly))
        return fail(CopyResult::DestinationOpenFailed, out.errorString());
    // An uncommitted save file is removed when it goes away.
    errno = 0;
    if (!expand_copy(in, out)) {
        // The system's own words where the devices kept none (a write that
        // failed on a full disk).
        const int system_error = errno;
        if (out.error() != QFileDevice::NoError)
            return fail(CopyResult::CopyFailed, out.errorString());
        if (in.error() != QFileDevice::NoError)
            return fail(CopyResult::CopyFailed, in.errorString());
        if (system_error != 0)
            return fail(CopyResult::CopyFailed,
                        QString::fromLocal8Bit(std::strerror(system_error)));
        return fail(CopyResult::CopyFailed, QStringLiteral("the compressed file is damaged"));
    }
    if (!out.commit()) return fail(CopyResult::CopyFailed, out.errorString());
    wintree::ListingCache::note_added(target);
    return CopyResult::Ok;
}

}  // namespace platform::lz
