#pragma once

// format_text: the program's printf-style texts filled type-safely.

#include <QString>
#include <concepts>
#include <initializer_list>
#include <variant>

namespace sornavi {

// One value for format_text: a whole number or a text.
class TextArg {
  public:
    template <std::signed_integral T>
    TextArg(T v) : value_(static_cast<long long>(v)) {}
    template <std::unsigned_integral T>
    TextArg(T v) : value_(static_cast<unsigned long long>(v)) {}
    TextArg(const QString& s) : value_(s) {}
    TextArg(const char* s) : value_(QString::fromUtf8(s)) {}

    QString text() const;

  private:
    std::variant<long long, unsigned long long, QString> value_;
};

// Fills a printf-style text the way the program's texts are written: each %d
// or %s takes the next value, %% is one percent sign. Type-safe, so a value
// wider than int is never cut (a 5 GB file stays 5 GB). A directive without a
// value is kept as it stands.
QString format_text(const char* format, std::initializer_list<TextArg> args);

}  // namespace sornavi
