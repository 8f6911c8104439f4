/*
 * Fills a format in one pass from left to right, turning each value into text by the type it
 * holds, not by its directive. Values left over are ignored.
 */
#include "encoder/core/text_format.h"

namespace sornavi {

QString TextArg::text() const {
    if (const auto* s = std::get_if<QString>(&value_)) return *s;
    if (const auto* u = std::get_if<unsigned long long>(&value_)) return QString::number(*u);
    return QString::number(std::get<long long>(value_));
}

QString format_text(const char* format, std::initializer_list<TextArg> args) {
    const QString f = QString::fromUtf8(format);
    QString out;
    out.reserve(f.size() + 16);
    auto next = args.begin();
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c != QLatin1Char('%') || i + 1 == f.size()) {
            out += c;
            continue;
        }
        const QChar d = f[i + 1];
        if (d == QLatin1Char('%')) {
            out += d;
            ++i;
        } else if ((d == QLatin1Char('d') || d == QLatin1Char('s')) && next != args.end()) {
            // Inserted text is not scanned again, so a % in a file name stays as it is.
            out += (next++)->text();
            ++i;
        } else {
            // Only the % is copied here; the next pass handles the character after it.
            out += c;
        }
    }
    return out;
}

}  // namespace sornavi
