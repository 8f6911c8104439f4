#pragma once

// The dialog framework's rules for field input, without any widget: the
// standard refusals and how an unsigned number field is read. The dialogs use
// them through DataExchange; input that arrives elsewhere (a command line)
// takes the same rules and the same words.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace platform {

inline constexpr char kDdxParseUnsigned[] = "Please enter a positive integer.";
inline constexpr char kDdxRangeUnsigned[] = "Please enter an integer between %1 and %2.";
inline constexpr char kDdxMaxChars[] = "Please enter no more than %1 characters.";

// Reads the text of an unsigned number field as the dialog framework did:
// blanks (spaces, tabs) around the number, an optional "+", decimal digits.
// A minus sign is refused rather than wrapped round, and so is a number past
// 32 bits, so "-1" or "4294967296" can never pass as a valid value.
std::optional<std::uint32_t> parse_unsigned(QStringView text);

bool is_field_digit(QChar c);

// The refusal texts with their numbers filled in.
QString refusal_unsigned();
QString refusal_range(std::uint32_t min, std::uint32_t max);
QString refusal_max_chars(int count);

}  // namespace platform
