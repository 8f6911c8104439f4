#pragma once

// The settings dialog's field checks, for values from the command line.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace sornavi::field_checks {

// The checks the settings dialog makes of its fields, for input that comes
// from elsewhere (the command line): the same rules (platform/ddx), the same
// limits (batch_settings.h), the same refusals. Each returns the refusal
// text, or nothing when the input is accepted.

// The bit rate: an unsigned number from kMinBitRate to kMaxBitRate.
std::optional<QString> check_bit_rate(QStringView text, std::uint32_t& value);
// The output extension: at most kMaxExtensionChars characters.
std::optional<QString> check_extension(const QString& text);
// The compression level: any unsigned number (the encoder clamps it).
std::optional<QString> check_compression_level(QStringView text, std::uint32_t& value);

}  // namespace sornavi::field_checks
