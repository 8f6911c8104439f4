#include "platform/dialogunits/dialog_units.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtMath>
#include <cstdint>

namespace platform {

namespace {
constexpr int kDialogFontPoints = 8;
constexpr int kDefaultDpi = 96;
constexpr const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // Half of the width of 26 letters rounded, i.e. the rounded average of 52.
    base_x_ = (metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) / 26 + 1) / 2;
    // The whole-pixel height of a line, rounded up so no glyph is ever cut off
    // (Qt's integer height rounds the descent down).
    base_y_ = qCeil(QFontMetricsF(font).height() - 1e-3);
}

DialogUnits::DialogUnits(int base_x, int base_y) : base_x_(base_x), base_y_(base_y) {}

QFont DialogUnits::dialog_font() {
    int dpi = kDefaultDpi;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = qRound(screen->logicalDotsPerInchY());
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Whole pixels: fractional sizes would make the base units drift from the
    // ones the templates were laid out with.
    font.setPixelSize(mul_div(kDialogFontPoints, dpi, 72));
    return font;
}

const DialogUnits& DialogUnits::standard() {
    static const DialogUnits units(dialog_font());
    return units;
}

int DialogUnits::mul_div(int a, int b, int c) {
    if (c == 0) return 0;
    std::int64_t n = std::int64_t{a} * b;
    std::int64_t d = c;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return static_cast<int>((n >= 0 ? n + d / 2 : n - d / 2) / d);
}

int DialogUnits::x_px(int du) const {
    return mul_div(du, base_x_, 4);
}

int DialogUnits::y_px(int du) const {
    return mul_div(du, base_y_, 8);
}

QRect DialogUnits::to_px(const DuRect& r) const {
    // Each value on its own, as the dialog manager converted template rows.
    return QRect(x_px(r.x), y_px(r.y), x_px(r.w), y_px(r.h));
}

QSize DialogUnits::to_px(int w, int h) const {
    return QSize(x_px(w), y_px(h));
}

void DialogUnits::place(QWidget* control, const DuRect& r) const {
    control->setGeometry(to_px(r));
}

void DialogUnits::size_dialog(QWidget* dialog, int w, int h) const {
    dialog->setFont(dialog_font());
    dialog->setFixedSize(to_px(w, h));
}

}  // namespace platform
