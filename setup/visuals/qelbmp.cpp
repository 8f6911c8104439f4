/*
 * Paints a picture with one transparent colour, framed by a bevel made of coloured silhouettes of
 * the picture itself. Transparency rests on one-bit masks: copying a colour bitmap to a monochrome
 * one gives white where a pixel has the source's background colour and black elsewhere. Nothing
 * composed is kept: each paint goes through Paint(), which has BuildImage() stack the layers again
 * from the current fields and then puts the result on a bitmap or a window painter. Setters
 * therefore only store a value and ask for a repaint.
 */
#include "setup/visuals/qelbmp.h"

#include <QMouseEvent>
#include <QPainter>

namespace tunersetup::visuals {

using platform::raster::bit_blt;
using platform::raster::Bitmap;
using platform::raster::ColorRef;
using platform::raster::MemoryDC;
using platform::raster::Rop;

namespace {

// A non-negative colour value stands for its low three bytes.
ColorRef PlainColor(TColor Color) {
    return ColorRef(Color) & platform::raster::kRgbMask;
}

// Monochrome: white where Source's pixels have colour T.
Bitmap TransparentMask(Bitmap& Source, TColor T) {
    Bitmap mask(Source.width(), Source.height(), Bitmap::Format::Monochrome);
    MemoryDC src(Source);
    MemoryDC mask_dc(mask);
    // A palette-relative colour matches T on any surface.
    src.set_background_color(platform::raster::palette_rgb(PlainColor(T)));
    bit_blt(mask_dc, 0, 0, Source.width(), Source.height(), src, 0, 0, Rop::SrcCopy);
    return mask;
}

// The two DrawPlain overloads, like the two of DrawTransparent, let the Paint template use the
// same calls for a bitmap and for a window painter.
void DrawPlain(MemoryDC& Dest, Bitmap& Bmp) {
    MemoryDC src(Bmp);
    bit_blt(Dest, 0, 0, Bmp.width(), Bmp.height(), src, 0, 0, Rop::SrcCopy);
}

void DrawPlain(QPainter& Dest, Bitmap& Bmp) {
    platform::raster::draw(Dest, 0, 0, Bmp);
}

}  // namespace

// T stands between the two coordinates. All three are integers, so a call with T and Y swapped
// still compiles.
void DrawTransparent(MemoryDC& Dest, Bitmap& Bmp, std::int16_t X, TColor T, std::int16_t Y) {
    const int w = Bmp.width();
    const int h = Bmp.height();
    MemoryDC src(Bmp);
    // Work and save bitmaps match the destination, so a monochrome destination
    // is worked on in monochrome.
    const Bitmap::Format dest_format = Dest.bitmap().format();
    Bitmap mask(w, h, Bitmap::Format::Monochrome);
    Bitmap inverse_mask(w, h, Bitmap::Format::Monochrome);
    Bitmap work(w, h, dest_format);
    Bitmap save(w, h, dest_format);
    MemoryDC mask_dc(mask);
    MemoryDC inverse_dc(inverse_mask);
    MemoryDC work_dc(work);
    MemoryDC save_dc(save);

    bit_blt(save_dc, 0, 0, w, h, src, 0, 0, Rop::SrcCopy);

    const ColorRef old_background =
        src.set_background_color(platform::raster::palette_rgb(PlainColor(T)));
    bit_blt(mask_dc, 0, 0, w, h, src, 0, 0, Rop::SrcCopy);
    src.set_background_color(old_background);

    // Take green under the bitmap. Where the bitmap has colour T the mask is white: green and
    // white stays green, the bitmap's pixel and black gives black, and the or leaves green. Where
    // the bitmap is red the mask is black: the green goes to black, the red stays, and the or
    // gives red.
    bit_blt(inverse_dc, 0, 0, w, h, mask_dc, 0, 0, Rop::NotSrcCopy);

    // The background survives only where the bitmap is transparent ...
    bit_blt(work_dc, 0, 0, w, h, Dest, X, Y, Rop::SrcCopy);
    bit_blt(work_dc, 0, 0, w, h, mask_dc, 0, 0, Rop::SrcAnd);
    // ... and the bitmap only where it is not.
    bit_blt(src, 0, 0, w, h, inverse_dc, 0, 0, Rop::SrcAnd);
    bit_blt(work_dc, 0, 0, w, h, src, 0, 0, Rop::SrcPaint);

    // The picture is put together in work and reaches Dest in one copy, so Dest never shows a
    // half-masked state.
    bit_blt(Dest, X, Y, w, h, work_dc, 0, 0, Rop::SrcCopy);

    bit_blt(src, 0, 0, w, h, save_dc, 0, 0, Rop::SrcCopy);
}

void DrawTransparent(QPainter& Dest, const Bitmap& Bmp, std::int16_t X, TColor T, std::int16_t Y) {
    // TransparentMask needs a bitmap it can select into a MemoryDC, which a const one does not
    // allow, hence the copy.
    Bitmap source = Bmp;
    platform::raster::draw_masked(Dest, X, Y, source, TransparentMask(source, T));
}

Bitmap MakeSilhouette(const MemoryDC& Src, TColor C, TColor T) {
    Bitmap& source = Src.bitmap();
    const int w = source.width();
    const int h = source.height();

    // White for the canvas colour (the copy's own conversion) and for T.
    Bitmap mask(w, h, Bitmap::Format::Monochrome);
    MemoryDC mask_dc(mask);
    bit_blt(mask_dc, 0, 0, w, h, Src, 0, 0, Rop::SrcCopy);
    Bitmap by_transparent = TransparentMask(source, T);
    MemoryDC by_transparent_dc(by_transparent);
    // The or makes a pixel white if either mask has it white. With a white canvas colour and a
    // magenta T, the row magenta, white, black, red becomes white, white, black, black, and so T,
    // T, C, C in the output.
    bit_blt(mask_dc, 0, 0, w, h, by_transparent_dc, 0, 0, Rop::SrcPaint);

    // White mask pixels become T, black ones C. Colouring through the mask
    // rather than recolouring black afterwards keeps a black T transparent.
    Bitmap output(w, h);
    output.fill(PlainColor(T));
    MemoryDC output_dc(output);
    output_dc.set_background_color(PlainColor(T));
    output_dc.set_text_color(ColorToRGB(C));
    bit_blt(output_dc, 0, 0, w, h, mask_dc, 0, 0, Rop::SrcCopy);
    return output;
}

TQelBmp::TQelBmp(QWidget* AOwner) : QWidget(AOwner) {
    FStretch = false;
    resize(30, 30);
    FTransparentColor = -1;
    FDarkColor = clBlack;
    FLightColor = clWhite;
    FShadowColor = clGray;
    FBevel = TPanelBevel::bvRaised;
}

TQelBmp::~TQelBmp() = default;

void TQelBmp::Changed() {
    // The parent's drawing shows through the transparent pixels, so it has to be painted again and
    // not just the control. A control without a parent only gets its own update().
    if (QWidget* parent = parentWidget()) parent->repaint();
    update();
}

void TQelBmp::SetStretch(bool Value) {
    // An unchanged value returns before Changed(), here and in the setters that follow, so
    // assigning the same value costs no repaint.
    if (Value == FStretch) return;
    FStretch = Value;
    Changed();
}

void TQelBmp::SetBevel(TPanelBevel Value) {
    if (Value == FBevel) return;
    FBevel = Value;
    Changed();
}

void TQelBmp::SetShadowColor(TColor Value) {
    if (Value == FShadowColor) return;
    FShadowColor = Value;
    Changed();
}

void TQelBmp::SetLightColor(TColor Value) {
    if (Value == FLightColor) return;
    FLightColor = Value;
    Changed();
}

void TQelBmp::SetDarkColor(TColor Value) {
    if (Value == FDarkColor) return;
    FDarkColor = Value;
    Changed();
}

void TQelBmp::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    Changed();
}

void TQelBmp::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    // Queues a paint of the control alone; the parent is not repainted as it is in Changed().
    update();
}

void TQelBmp::SetBitMap(const Bitmap& Value) {
    FBitMap = Value;
    // An empty bitmap has no pixel (0, 0) and reads as -1: no transparent colour.
    const TColor corner = TColor(FBitMap.pixel(0, 0));
    SetTransparentColor(corner);
    SetColor(corner);
    // Room for the bevel's layers: a 10 by 10 picture gives a 14 by 14 control, or 10 by 10
    // without a bevel. The bevel is read only here and SetBevel leaves the size alone, so set the
    // bevel before the picture.
    const int border = FBevel != TPanelBevel::bvNone ? 4 : 0;
    resize(FBitMap.width() + border, FBitMap.height() + border);
    // Needed even though the setters above may have repainted: they do nothing when the new
    // picture has the same corner colour as the old one.
    Changed();
}

Bitmap TQelBmp::BuildImage() {
    const int w = FBitMap.width();
    const int h = FBitMap.height();
    const TColor t = FTransparentColor;
    const ColorRef face_color = ColorToRGB(FColor);

    Bitmap face = FBitMap;
    // After SetBitMap both colours are the same and this changes nothing. If FColor differs, no
    // pixel of colour t is left in the face, so it is drawn as an opaque rectangle; the canvas
    // colour set below still keeps those pixels out of the silhouettes.
    face.replace_color(PlainColor(t), face_color);
    MemoryDC face_dc(face);
    face_dc.set_background_color(face_color);  // the face's canvas colour

    Bitmap shadow = MakeSilhouette(face_dc, FShadowColor, t);
    Bitmap dark = MakeSilhouette(face_dc, FDarkColor, t);
    Bitmap light = MakeSilhouette(face_dc, FLightColor, t);

    // The deepest layer is shifted by 4, so its last row and column end exactly at h + 4 and w +
    // 4.
    Bitmap result(w + 4, h + 4);
    result.fill(PlainColor(t));
    MemoryDC result_dc(result);
    // Later layers cover earlier ones, and the face comes last, one pixel in. What stays visible
    // is the part of each silhouette that sticks out: light at the top left and dark at the bottom
    // right when raised, the reverse when lowered.
    switch (FBevel) {
        case TPanelBevel::bvRaised:
            DrawTransparent(result_dc, shadow, 4, t, 4);
            DrawTransparent(result_dc, shadow, 3, t, 3);
            DrawTransparent(result_dc, dark, 2, t, 2);
            DrawTransparent(result_dc, light, 0, t, 0);
            DrawTransparent(result_dc, face, 1, t, 1);
            break;
        case TPanelBevel::bvLowered:
            DrawTransparent(result_dc, dark, 0, t, 0);
            DrawTransparent(result_dc, light, 2, t, 2);
            DrawTransparent(result_dc, face, 1, t, 1);
            break;
        case TPanelBevel::bvNone:
            DrawTransparent(result_dc, FBitMap, 0, t, 0);
            break;
    }
    return result;
}

template <class TCanvas>
void TQelBmp::Paint(TCanvas& Canvas) {
    if (FBitMap.height() == 0) return;
    // Without a transparent colour there is nothing to cut the silhouettes by, so the bevel and
    // FStretch are both ignored and the picture is drawn at its own size.
    if (FTransparentColor < 0) {
        DrawPlain(Canvas, FBitMap);
        return;
    }
    Bitmap image = BuildImage();
    if (!FStretch) {
        DrawTransparent(Canvas, image, 0, FTransparentColor, 0);
        return;
    }
    // The whole composed image is scaled, border included, and transparency is decided afterwards
    // by comparing the scaled pixels with the colour.
    Bitmap stretched(Width(), Height());
    MemoryDC stretched_dc(stretched);
    MemoryDC image_dc(image);
    platform::raster::stretch_blt(stretched_dc, 0, 0, Width(), Height(), image_dc, 0, 0,
                                  image.width(), image.height(), Rop::SrcCopy);
    DrawTransparent(Canvas, stretched, 0, FTransparentColor, 0);
}

void TQelBmp::PaintTo(MemoryDC& Canvas) {
    Paint(Canvas);
}

void TQelBmp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void TQelBmp::Click() {
    if (FOnClick) FOnClick(this);
}

void TQelBmp::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FPressed = true;
    QWidget::mousePressEvent(event);
}

void TQelBmp::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both the press and the release of the left button, with the release inside the
    // control. It is worked out before the flag is cleared; a release outside clears the flag too,
    // so a later release cannot count as a click.
    const bool click = FPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) FPressed = false;
    QWidget::mouseReleaseEvent(event);
    // The handler runs last, so nothing here uses the control after it returns.
    if (click) Click();
}

}  // namespace tunersetup::visuals
