/*
 * Paints a widget with a gradient of 256 bands between one colour and black, and keeps the widget
 * as large as its parent. The setters store a value and repaint; paintEvent then has Bands work
 * out the rectangles and colours from the current size, so no gradient is kept between paints.
 * AlignToParent ties the widget to its parent through an event filter and has to run again
 * whenever the parent changes.
 */
#include "setup/visuals/backdrop.h"

#include <QEvent>
#include <QPainter>

namespace tunersetup::visuals {

using platform::raster::ColorRef;
using platform::raster::mul_div;

namespace {

constexpr int kBandCount = 256;

// Index 0 gives Start and 255 gives End exactly. The difference may be negative: from 255 to 0,
// index 128 gives 255 - 128 = 127.
int Channel(int Start, int End, int Index) {
    return (Start + mul_div(Index, End - Start, 255)) & 0xFF;
}

ColorRef Blend(ColorRef Start, ColorRef End, int Index) {
    using namespace platform::raster;
    return rgb(Channel(red_of(Start), red_of(End), Index),
               Channel(green_of(Start), green_of(End), Index),
               Channel(blue_of(Start), blue_of(End), Index));
}

}  // namespace

ColorRef BackClrToRGB(TBackClrs Color) {
    using platform::raster::rgb;
    switch (Color) {
        case TBackClrs::clRed:
            return rgb(255, 0, 0);
        case TBackClrs::clLime:
            return rgb(0, 255, 0);
        case TBackClrs::clYellow:
            return rgb(255, 255, 0);
        case TBackClrs::clBlue:
            return rgb(0, 0, 255);
        case TBackClrs::clFuchsia:
            return rgb(255, 0, 255);
        case TBackClrs::clAqua:
            return rgb(0, 255, 255);
        case TBackClrs::clWhite:
            return rgb(255, 255, 255);
    }
    // Reached only by a value outside the enumerators; it gives blue, the constructor's default.
    return rgb(0, 0, 255);
}

TBackDrop::TBackDrop(QWidget* AOwner) : QWidget(AOwner) {
    FDirection = TDirection::bdUp;
    FColor = TBackClrs::clBlue;
    // Needed here because a parent change during the QWidget constructor cannot reach this class's
    // event().
    AlignToParent();
}

void TBackDrop::SetDirection(TDirection Value) {
    FDirection = Value;
    repaint();
}

void TBackDrop::SetColor(TBackClrs Value) {
    FColor = Value;
    repaint();
}

TBackDrop::TBands TBackDrop::Bands(TDirection Direction, TBackClrs Color, int Width, int Height) {
    const ColorRef c = BackClrToRGB(Color);
    const ColorRef k = platform::raster::kBlack;
    // These defaults describe bdUp: rows, with the colour at the top and black at the bottom.
    bool rows = true;
    bool from_colour = true;  // start at C and end at black, or the reverse
    bool mirrored = false;    // the index climbs to the middle and falls again
    switch (Direction) {
        case TDirection::bdUp:
            break;
        case TDirection::bdDown:
            from_colour = false;
            break;
        case TDirection::bdLeft:
            rows = false;
            break;
        case TDirection::bdRight:
            rows = false, from_colour = false;
            break;
        case TDirection::bdHorzIn:
            from_colour = false, mirrored = true;
            break;
        case TDirection::bdHorzOut:
            mirrored = true;
            break;
        case TDirection::bdVertIn:
            rows = false, from_colour = false, mirrored = true;
            break;
        case TDirection::bdVertOut:
            rows = false, mirrored = true;
            break;
    }
    const ColorRef start = from_colour ? c : k;
    const ColorRef end = from_colour ? k : c;
    TBands bands;
    for (int b = 0; b < kBandCount; ++b) {
        // Mirrored, the index runs 0, 2, ... 254 up to band 127, then 254 at band 128 and down to
        // 0 at band 255. It stops one short of 255, so the middle comes very close to the end
        // colour.
        const int index = !mirrored ? b : b <= 127 ? 2 * b : 2 * (255 - b);
        QRect rect;
        if (rows) {
            // Each band ends where the next begins, so rounding leaves no gaps, and the last one
            // ends at Height. Below 256 pixels some bands are empty: at Height 100, band 0 runs
            // from 0 to 0.
            const int top = mul_div(b, Height, kBandCount);
            const int bottom = mul_div(b + 1, Height, kBandCount);
            rect = QRect(0, top, Width, bottom - top);
        } else {
            const int left = mul_div(b, Width, kBandCount);
            const int right = mul_div(b + 1, Width, kBandCount);
            rect = QRect(left, 0, right - left, Height);
        }
        bands[b] = TBand{rect, Blend(start, end, index)};
    }
    return bands;
}

void TBackDrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const TBand& band : Bands(FDirection, FColor, width(), height()))
        painter.fillRect(band.Rect, platform::raster::to_qcolor(band.Color));
}

// The control fills its parent's client area, whatever size the parent takes.
bool TBackDrop::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) AlignToParent();
    return QWidget::event(event);
}

bool TBackDrop::eventFilter(QObject* watched, QEvent* event) {
    // Only follows the resize; the event still goes on to the parent.
    if (watched == FWatchedParent && event->type() == QEvent::Resize)
        setGeometry(FWatchedParent->rect());
    return QWidget::eventFilter(watched, event);
}

// The old parent's filter goes first, or its resizes would keep arriving here. Without a parent
// the geometry stays as it is.
void TBackDrop::AlignToParent() {
    if (FWatchedParent) FWatchedParent->removeEventFilter(this);
    FWatchedParent = parentWidget();
    if (!FWatchedParent) return;
    FWatchedParent->installEventFilter(this);
    setGeometry(FWatchedParent->rect());
}

}  // namespace tunersetup::visuals
