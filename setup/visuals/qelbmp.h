#pragma once

// The bevelled bitmap (TQelBmp) and its transparent drawing.

#include <QWidget>
#include <cstdint>

#include "platform/raster/raster.h"
#include "setup/visuals/colors.h"

class QPainter;

namespace tunersetup::visuals {

enum class TPanelBevel { bvNone, bvLowered, bvRaised };

// Copies Bmp onto Dest at (X, Y) leaving out the pixels of colour T, through an
// and-mask and an or-copy of the masked source. Bmp is changed on the way and
// put back before the call returns.
void DrawTransparent(platform::raster::MemoryDC& Dest, platform::raster::Bitmap& Bmp,
                     std::int16_t X, TColor T, std::int16_t Y);
// The same picture onto a window's painter, whose pixels cannot be read back:
// the mask decides which pixels are painted.
void DrawTransparent(QPainter& Dest, const platform::raster::Bitmap& Bmp, std::int16_t X, TColor T,
                     std::int16_t Y);

// A copy of Src's bitmap in which every pixel that is neither T nor Src's
// canvas colour (its background colour) takes colour C; the others are T.
platform::raster::Bitmap MakeSilhouette(const platform::raster::MemoryDC& Src, TColor C, TColor T);

// A bitmap with one transparent colour, optionally framed by a raised or
// lowered bevel built from silhouettes of the picture and optionally stretched
// to the control's size.
class TQelBmp : public QWidget {
    Q_OBJECT
  public:
    explicit TQelBmp(QWidget* AOwner = nullptr);
    ~TQelBmp() override;

    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);
    // The owned picture; changing it in place neither repaints nor resizes.
    platform::raster::Bitmap& BitMap() { return FBitMap; }
    const platform::raster::Bitmap& BitMap() const { return FBitMap; }
    void SetBitMap(const platform::raster::Bitmap& Value);
    TPanelBevel Bevel() const { return FBevel; }
    void SetBevel(TPanelBevel Value);
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor Value);
    TColor LightColor() const { return FLightColor; }
    void SetLightColor(TColor Value);
    TColor DarkColor() const { return FDarkColor; }
    void SetDarkColor(TColor Value);
    // Negative: no transparent colour.
    TColor TransparentColor() const { return FTransparentColor; }
    void SetTransparentColor(TColor Value);
    int Height() const { return height(); }
    void SetHeight(int Value) { resize(width(), Value); }
    int Width() const { return width(); }
    void SetWidth(int Value) { resize(Value, height()); }
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

    // The picture with its bevel, two pixels wider on each side than BitMap and
    // filled with the transparent colour where nothing is drawn. Needs a
    // transparent colour.
    platform::raster::Bitmap BuildImage();
    // Paints the control onto a bitmap of its size that holds what lies under
    // it: what a paint of the window shows.
    void PaintTo(platform::raster::MemoryDC& Canvas);

  protected:
    virtual void Click();
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    template <class TCanvas>
    void Paint(TCanvas& Canvas);
    // After a change: the parent repaints at once, the control later.
    void Changed();

    bool FStretch = false;
    platform::raster::Bitmap FBitMap;
    TPanelBevel FBevel = TPanelBevel::bvRaised;
    TColor FShadowColor = clGray;
    TColor FLightColor = clWhite;
    TColor FDarkColor = clBlack;
    TColor FTransparentColor = -1;
    TColor FColor = clWindow;
    TNotifyEvent FOnClick;
    bool FPressed = false;
};

}  // namespace tunersetup::visuals
