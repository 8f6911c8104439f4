#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace sornavi::field_checks {

// The checks the settings dialog makes of its fields, for input that comes
// from elsewhere (the command line): the same rules, the same refusals.
// Each returns the refusal text, or nothing when the input is accepted.

// The dialog framework's refusals; %1 and %2 are filled with QString::arg.
inline constexpr char kRefuseUnsigned[] = "Please enter a positive integer.";
inline constexpr char kRefuseRange[] = "Please enter an integer between %1 and %2.";
inline constexpr char kRefuseMaxChars[] = "Please enter no more than %1 characters.";

// The range the dialog allows for a bit rate, in kbit/s.
inline constexpr std::uint32_t kMinBitRate = 64;
inline constexpr std::uint32_t kMaxBitRate = 256;
// The longest output extension, in characters.
inline constexpr int kMaxExtensionChars = 4;

// Reads an unsigned decimal number as the dialog's fields do: blanks (spaces,
// tabs) around it, an optional "+", digits. A minus sign and numbers past 32
// bits are refused rather than wrapped round.
std::optional<std::uint32_t> parse_unsigned_field(QStringView text);

// Refusal text for an unsigned field, or for one outside min..max.
QString unsigned_refusal();
QString range_refusal(std::uint32_t min, std::uint32_t max);

// The bit rate: an unsigned number from kMinBitRate to kMaxBitRate.
std::optional<QString> check_bit_rate(QStringView text, std::uint32_t& value);
// The output extension: at most kMaxExtensionChars characters.
std::optional<QString> check_extension(const QString& text);
// The compression level: any unsigned number (the encoder clamps it).
std::optional<QString> check_compression_level(QStringView text, std::uint32_t& value);

}  // namespace sornavi::field_checks
