// The tag reader on any file: it finds tags or none; never a crash, a read
// past a buffer, an endless loop, or a text that is not UTF-8 or is longer
// than the limit that keeps the ID3v2 tag within the encoder's first output.
#include <cstdint>
#include <string>
#include <string_view>

#include "encoder/audio/source_tags.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string input_path;

bool valid_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input_path = (fuzz::private_home() + "/input.snd").toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(QString::fromStdString(input_path), data, size);
    const audio::SourceTags tags = audio::read_source_tags(input_path);
    for (const std::string* text : {&tags.title, &tags.artist, &tags.album, &tags.date,
                                    &tags.comment, &tags.genre, &tags.track}) {
        FUZZ_CHECK(text->size() <= audio::kMaxTagBytes);
        FUZZ_CHECK(valid_utf8(*text));
        FUZZ_CHECK(text->find('\0') == std::string::npos);
    }
    return 0;
}
