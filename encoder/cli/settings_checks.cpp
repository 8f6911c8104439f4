/*
 * The two number checks write value only once the input is accepted, so a refusal leaves the
 * caller's variable as it was.
 */
#include "encoder/cli/settings_checks.h"

#include "encoder/core/batch_settings.h"
#include "platform/ddx/rules.h"

namespace sornavi::field_checks {

std::optional<QString> check_bit_rate(QStringView text, std::uint32_t& value) {
    const auto parsed = platform::parse_unsigned(text);
    if (!parsed) return platform::refusal_unsigned();
    // Both limits are themselves accepted.
    if (*parsed < kMinBitRate || *parsed > kMaxBitRate)
        return platform::refusal_range(kMinBitRate, kMaxBitRate);
    value = *parsed;
    return std::nullopt;
}

std::optional<QString> check_extension(const QString& text) {
    // QString::size() counts UTF-16 units, so a character outside the basic plane uses up two of
    // the allowed number.
    if (text.size() > kMaxExtensionChars) return platform::refusal_max_chars(kMaxExtensionChars);
    return std::nullopt;
}

std::optional<QString> check_compression_level(QStringView text, std::uint32_t& value) {
    const auto parsed = platform::parse_unsigned(text);
    if (!parsed) return platform::refusal_unsigned();
    value = *parsed;
    return std::nullopt;
}

}  // namespace sornavi::field_checks
