/*
 * Implements the wizard's controls on Qt widgets. The setters of the picture, panel and gauge
 * store a value and request a repaint, and their paint events draw everything again from the
 * stored fields. The gauge's setters keep minimum <= progress <= maximum, on which both its bar
 * and its percentage rest. Colours stay TColor until they are painted.
 */
#include "setup/forms/controls.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QPainter>
#include <QVariant>
#include <algorithm>

namespace tunersetup {

namespace {

const char* const kTagProperty = "Tag";

// The glyph with its bottom-left pixel colour made transparent.
QPixmap GlyphPixmap(const QImage& Glyph) {
    QPixmap pixmap = QPixmap::fromImage(Glyph);
    // A null image has no bottom-left pixel to take the colour from.
    if (Glyph.isNull()) return pixmap;
    const QRgb transparent = Glyph.pixel(0, Glyph.height() - 1);
    // The mask goes by colour alone, so pixels of that colour inside the drawing turn transparent
    // too, not just those around it.
    pixmap.setMask(QBitmap::fromImage(Glyph.createMaskFromColor(transparent, Qt::MaskInColor)));
    return pixmap;
}

}  // namespace

QColor ToQColor(TColor Color) {
    return platform::raster::to_qcolor(ColorToRGB(Color));
}

TColor FromQColor(const QColor& Color) {
    return TColor(platform::raster::from_qcolor(Color));
}

int Tag(const QObject* Component) {
    return Component->property(kTagProperty).toInt();
}

void SetTag(QObject* Component, int Value) {
    Component->setProperty(kTagProperty, Value);
}

TForm::TForm(QWidget* AOwner) : QDialog(AOwner) {}

TBitBtn::TBitBtn(QWidget* AParent) : QPushButton(AParent) {
    // Push buttons in a QDialog are auto-default, and Enter could then press one that nobody chose
    // as the default.
    setAutoDefault(false);
}

void TBitBtn::SetGlyph(const QImage& Glyph, int NumGlyphs) {
    QIcon icon;
    if (NumGlyphs >= 2 && Glyph.width() >= 2) {
        // A strip 32 wide with two glyphs gives w = 16: columns 0 to 15 are the normal picture, 16
        // to 31 the disabled one. Glyphs after the second are not used.
        const int w = Glyph.width() / NumGlyphs;
        icon.addPixmap(GlyphPixmap(Glyph.copy(0, 0, w, Glyph.height())), QIcon::Normal);
        icon.addPixmap(GlyphPixmap(Glyph.copy(w, 0, w, Glyph.height())), QIcon::Disabled);
        setIconSize(QSize(w, Glyph.height()));
    } else {
        icon.addPixmap(GlyphPixmap(Glyph), QIcon::Normal);
        setIconSize(Glyph.size());
    }
    setIcon(icon);
}

// A right-to-left button puts its icon after the text.
void TBitBtn::SetLayout(TButtonLayout Value) {
    FLayout = Value;
    setLayoutDirection(Value == TButtonLayout::blGlyphRight ? Qt::RightToLeft : Qt::LeftToRight);
}

TImage::TImage(QWidget* AParent) : QWidget(AParent) {}

void TImage::SetPicture(const QImage& Value) {
    FPicture = Value;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (FPicture.isNull()) return;
    QPainter painter(this);
    // A picture 40 wide in a control 100 wide starts at 30; one 100 wide in a control of 40 starts
    // at -30 and loses 30 on each side.
    painter.drawImage((width() - FPicture.width()) / 2, (height() - FPicture.height()) / 2,
                      FPicture);
}

TPanel::TPanel(QWidget* AParent) : QWidget(AParent) {}

void TPanel::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    update();
}

void TPanel::SetBevelWidth(int Value) {
    if (Value == FBevelWidth) return;
    FBevelWidth = Value;
    update();
}

QRect TPanel::ClientRect() const {
    return rect().adjusted(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(FColor));
    // Lowered: shadow along the top and left, light along the bottom and right.
    const QColor shadow(128, 128, 128);
    const QColor light(255, 255, 255);
    for (int i = 0; i < FBevelWidth; ++i) {
        const QRect r = rect().adjusted(i, i, -i - 1, -i - 1);
        painter.setPen(shadow);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(light);
        // Starts one pixel past the corner, as the next line does, so that the shadow keeps the
        // bottom-left and top-right corners.
        painter.drawLine(r.bottomLeft() + QPoint(1, 0), r.bottomRight());
        painter.drawLine(r.topRight() + QPoint(0, 1), r.bottomRight());
    }
}

TGauge::TGauge(QWidget* AParent) : QWidget(AParent) {}

void TGauge::SetMinValue(int Value) {
    FMinValue = Value;
    // The other bound gives way, so the range is never reversed: with 0 to 100, a minimum of 150
    // makes the maximum 150, and SetProgress then lifts the progress to 150.
    if (FMaxValue < FMinValue) FMaxValue = FMinValue;
    SetProgress(FProgress);
    update();
}

void TGauge::SetMaxValue(int Value) {
    FMaxValue = Value;
    if (FMinValue > FMaxValue) FMinValue = FMaxValue;
    SetProgress(FProgress);
    update();
}

void TGauge::SetProgress(int Value) {
    // std::clamp needs its lower bound not above its upper one, which SetMinValue and SetMaxValue
    // ensure before they call this.
    const int clamped = std::clamp(Value, FMinValue, FMaxValue);
    if (clamped == FProgress) return;
    FProgress = clamped;
    update();
}

int TGauge::PercentDone() const {
    // Worked out in 64 bits, since the difference of two ints, or the progress times 100, can
    // overflow an int.
    const qint64 range = qint64(FMaxValue) - FMinValue;
    if (range <= 0) return 0;
    // Division drops the fraction: 2 of 0 to 3 shows 66, and 100 appears only at the maximum.
    return int((qint64(FProgress) - FMinValue) * 100 / range);
}

void TGauge::SetForeColor(TColor Value) {
    FForeColor = Value;
    update();
}

void TGauge::SetBackColor(TColor Value) {
    FBackColor = Value;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(inside, ToQColor(FBackColor));
    const qint64 range = qint64(FMaxValue) - FMinValue;
    // Scaled to the width inside the one-pixel frame: a gauge 200 wide has 198 inside, so half
    // progress fills 99.
    const int filled =
        range <= 0 ? 0 : int((qint64(FProgress) - FMinValue) * inside.width() / range);
    painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                     ToQColor(FForeColor));
    painter.setPen(Qt::black);
    // Drawn last, so that the bar does not cover the percentage.
    painter.drawText(inside, Qt::AlignCenter, QStringLiteral("%1%").arg(PercentDone()));
}

}  // namespace tunersetup
