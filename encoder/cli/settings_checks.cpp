#include "encoder/cli/settings_checks.h"

#include <limits>

namespace sornavi::field_checks {

namespace {

bool is_blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

std::optional<std::uint32_t> parse_unsigned_field(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == QLatin1Char('+')) ++i;
    const qsizetype first_digit = i;
    std::uint64_t value = 0;
    while (i < n && is_digit(text[i])) {
        value = value * 10 + static_cast<unsigned>(text[i].unicode() - u'0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++i;
    }
    if (i == first_digit) return std::nullopt;
    while (i < n && is_blank(text[i])) ++i;
    if (i != n) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

QString unsigned_refusal() {
    return QString::fromUtf8(kRefuseUnsigned);
}

QString range_refusal(std::uint32_t min, std::uint32_t max) {
    return QString::fromUtf8(kRefuseRange).arg(min).arg(max);
}

std::optional<QString> check_bit_rate(QStringView text, std::uint32_t& value) {
    const auto parsed = parse_unsigned_field(text);
    if (!parsed) return unsigned_refusal();
    if (*parsed < kMinBitRate || *parsed > kMaxBitRate)
        return range_refusal(kMinBitRate, kMaxBitRate);
    value = *parsed;
    return std::nullopt;
}

std::optional<QString> check_extension(const QString& text) {
    if (text.size() > kMaxExtensionChars)
        return QString::fromUtf8(kRefuseMaxChars).arg(kMaxExtensionChars);
    return std::nullopt;
}

std::optional<QString> check_compression_level(QStringView text, std::uint32_t& value) {
    const auto parsed = parse_unsigned_field(text);
    if (!parsed) return unsigned_refusal();
    value = *parsed;
    return std::nullopt;
}

}  // namespace sornavi::field_checks
