#pragma once

// The gradient backdrop (TBackDrop) and its colours.

#include <QRect>
#include <QWidget>
#include <array>

#include "platform/raster/raster.h"

namespace tunersetup::visuals {

enum class TDirection { bdUp, bdDown, bdLeft, bdRight, bdHorzIn, bdHorzOut, bdVertIn, bdVertOut };
enum class TBackClrs { clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite };

// The bright end of a gradient; the other end is always black.
platform::raster::ColorRef BackClrToRGB(TBackClrs Color);

// A two-colour gradient of 256 bands that fills its parent's client area.
class TBackDrop : public QWidget {
    Q_OBJECT
  public:
    struct TBand {
        QRect Rect;  // empty when the control is too small for every band
        platform::raster::ColorRef Color;
    };
    using TBands = std::array<TBand, 256>;

    explicit TBackDrop(QWidget* AOwner = nullptr);

    TDirection Direction() const { return FDirection; }
    void SetDirection(TDirection Value);
    TBackClrs Color() const { return FColor; }
    void SetColor(TBackClrs Value);

    // The bands one paint fills, band 0 first, for a control of the given size.
    static TBands Bands(TDirection Direction, TBackClrs Color, int Width, int Height);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AlignToParent();

    TDirection FDirection = TDirection::bdUp;
    TBackClrs FColor = TBackClrs::clBlue;
    QWidget* FWatchedParent = nullptr;
};

}  // namespace tunersetup::visuals
