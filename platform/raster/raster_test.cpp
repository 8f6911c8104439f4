/*
 * Draws into tiny bitmaps and reads single pixels back to pin down how the raster layer combines,
 * clips and scales. A drawing test fills its bitmaps, binds them to MemoryDC objects, sets context
 * colours where they matter, and calls bit_blt or stretch_blt with the destination first and the
 * source after it. The result is read from the bitmap behind the destination context. The colour,
 * file and masking tests compare with Qt's own types instead.
 */
#include "platform/raster/raster.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <climits>

namespace platform::raster {
namespace {

constexpr ColorRef kRed = rgb(255, 0, 0);
constexpr ColorRef kGreen = rgb(0, 255, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);

// A colour bitmap whose pixels all differ, so a misplaced copy shows.
Bitmap numbered(int w, int h) {
    // Red carries the column and green the row, so pixel (2, 1) is rgb(21, 11, 7). No channel is
    // zero, so a copied pixel cannot pass for the black of a new bitmap. Coordinates above 25
    // would no longer fit a byte.
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.set_pixel(x, y, rgb(x * 10 + 1, y * 10 + 1, 7));
    return b;
}

TEST(MulDiv, RoundsToNearestWithHalvesAwayFromZero) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    // The product is kept in full before dividing. The value -1 has two meanings: it is the true
    // result of -1 * 128 / 256 after rounding, and also the answer when the divisor is zero or the
    // quotient does not fit an int.
    const Case cases[] = {
        {1, 100, 256, 0},                  // 0.39
        {2, 100, 256, 1},                  // 0.78
        {1, 128, 256, 1},                  // 0.5 up
        {-1, 128, 256, -1},                // -0.5 away from zero
        {3, -1, 2, -2},                    // -1.5 away from zero
        {3, 1, -2, -2},                    // negative divisor
        {-3, -1, -2, -2},                  // three signs
        {5, 2, 4, 3},                      // 2.5
        {7, 3, 4, 5},                      // 5.25
        {254, -255, 255, -254},            // the gradient's channel step
        {100000, 100000, 100000, 100000},  // product beyond 32 bits
        {INT_MAX, 2, 2, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, 2, 1, -1},  // result does not fit
        {INT_MIN, -1, 1, -1},
        {12, 34, 0, -1},  // no divisor
    };
    for (const Case& c : cases)
        EXPECT_EQ(mul_div(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(Colors, RedIsTheLowestByteAndConvertsToQtAndBack) {
    const ColorRef c = rgb(1, 2, 3);
    // 1 + (2 << 8) + (3 << 16) is 0x00030201. Qt keeps red in the third byte instead, so a plain
    // cast between the two would swap red and blue.
    EXPECT_EQ(c, 0x00030201u);
    EXPECT_EQ(red_of(c), 1);
    EXPECT_EQ(green_of(c), 2);
    EXPECT_EQ(blue_of(c), 3);
    EXPECT_EQ(to_qrgb(c), qRgb(1, 2, 3));
    // The alpha of 9 must vanish here, or the top byte would make the colours unequal.
    EXPECT_EQ(from_qrgb(qRgba(1, 2, 3, 9)), c);
    EXPECT_EQ(to_qcolor(c), QColor(1, 2, 3));
    EXPECT_EQ(from_qcolor(QColor(1, 2, 3)), c);
    // The top byte is replaced, not merged: 0xAB | 0x02 would stay 0xAB.
    EXPECT_EQ(palette_rgb(0xAB030201u), 0x02030201u);
}

TEST(Colors, NegativeValuesNameSystemColours) {
    const QPalette palette = QGuiApplication::palette();
    // The high bit makes the number negative and the low byte selects the colour: 5 is the window
    // base, 0x0F the button face. Expected values come from the running palette because they vary
    // with the desktop theme.
    EXPECT_EQ(color_to_rgb(std::int32_t(0x80000005u)), from_qcolor(palette.color(QPalette::Base)));
    EXPECT_EQ(color_to_rgb(std::int32_t(0x8000000Fu)),
              from_qcolor(palette.color(QPalette::Button)));
    EXPECT_EQ(color_to_rgb(0x00123456), 0x00123456u);
    EXPECT_EQ(color_to_rgb(0x02123456), 0x00123456u);  // flags dropped
}

TEST(Bitmap, NewBitmapsAreBlackAndEmptyOnesHaveNoPixels) {
    const Bitmap b(3, 2);
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.height(), 2);
    // (2, 1) is the last pixel of a 3 by 2 bitmap. The next two reads fall one step outside on
    // either side and give kInvalidColor, which differs from black.
    EXPECT_EQ(b.pixel(2, 1), kBlack);
    EXPECT_EQ(b.pixel(3, 0), kInvalidColor);
    EXPECT_EQ(b.pixel(-1, 0), kInvalidColor);
    const Bitmap none;
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.height(), 0);
    EXPECT_EQ(none.pixel(0, 0), kInvalidColor);
}

TEST(Bitmap, CopiesAreIndependent) {
    Bitmap a(2, 2);
    Bitmap b = a;
    b.set_pixel(0, 0, kRed);
    EXPECT_EQ(a.pixel(0, 0), kBlack);
    EXPECT_EQ(b.pixel(0, 0), kRed);
}

TEST(Bitmap, FillIsClippedAndMonochromeTakesTheNearerOfBlackAndWhite) {
    Bitmap b(4, 4);
    // The rectangle spans 2 to 11 both ways, of which only 2 and 3 exist.
    b.fill_rect(QRect(2, 2, 10, 10), kRed);
    EXPECT_EQ(b.pixel(1, 1), kBlack);
    EXPECT_EQ(b.pixel(2, 2), kRed);
    EXPECT_EQ(b.pixel(3, 3), kRed);

    Bitmap m(2, 1, Bitmap::Format::Monochrome);
    // One bit cannot hold grey: 200 is 55 away from white and turns white, while 100 is 155 away
    // and turns black.
    m.fill_rect(QRect(0, 0, 1, 1), rgb(200, 200, 200));
    m.fill_rect(QRect(1, 0, 1, 1), rgb(100, 100, 100));
    EXPECT_EQ(m.pixel(0, 0), kWhite);
    EXPECT_EQ(m.pixel(1, 0), kBlack);
}

TEST(Bitmap, ReplaceColorTouchesOnlyThatColour) {
    Bitmap b(2, 1);
    b.set_pixel(0, 0, kRed);
    b.set_pixel(1, 0, kGreen);
    // The searched colour carries the palette flag and the stored pixel does not, so the match has
    // to ignore the flag.
    b.replace_color(kRed | kPaletteRelative, kBlue);
    EXPECT_EQ(b.pixel(0, 0), kBlue);
    EXPECT_EQ(b.pixel(1, 0), kGreen);
}

TEST(Bitmap, LoadsABmpFileAndKeepsItsPictureWhenLoadingFails) {
    QTemporaryDir dir;
    QImage image(3, 2, QImage::Format_RGB888);
    image.fill(QColor(10, 20, 30));
    // One odd pixel in the far corner reveals flipped rows, and its three different channels
    // reveal a swapped red and blue.
    image.setPixel(2, 1, qRgb(200, 100, 50));
    const QString path = dir.filePath("logo.bmp");
    ASSERT_TRUE(image.save(path, "BMP"));

    Bitmap b;
    ASSERT_TRUE(b.load(path));
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.pixel(0, 0), rgb(10, 20, 30));
    EXPECT_EQ(b.pixel(2, 1), rgb(200, 100, 50));
    // A failed load must leave both the return value false and the old picture usable.
    EXPECT_FALSE(b.load(dir.filePath("missing.bmp")));
    EXPECT_EQ(b.pixel(2, 1), rgb(200, 100, 50));
}

TEST(BitBlt, RasterOperationsCombineSourceAndDestinationBitByBit) {
    struct Case {
        Rop rop;
        ColorRef expected;
    };
    // Both values mix set and clear bits so that the operations give different results: s & d is
    // 0x0030440A and s | d is 0x00F3DDAF.
    const ColorRef s = 0x00F0CC0Fu;
    const ColorRef d = 0x003355AAu;
    const Case cases[] = {
        {Rop::SrcCopy, s},
        {Rop::SrcAnd, s & d},
        {Rop::SrcPaint, s | d},
        {Rop::NotSrcCopy, ~s & kRgbMask},
    };
    for (const Case& c : cases) {
        // Fresh bitmaps for each case, since a blit changes dst and the next operation needs the
        // original d.
        Bitmap src(1, 1), dst(1, 1);
        src.fill(s);
        dst.fill(d);
        MemoryDC sdc(src), ddc(dst);
        bit_blt(ddc, 0, 0, 1, 1, sdc, 0, 0, c.rop);
        EXPECT_EQ(dst.pixel(0, 0), c.expected) << int(c.rop);
    }
}

TEST(BitBlt, ColourOntoMonochromeWhitensTheSourceBackgroundColour) {
    Bitmap src(3, 1);
    src.set_pixel(0, 0, kRed);
    src.set_pixel(1, 0, kGreen);
    src.set_pixel(2, 0, kWhite);
    Bitmap mask(3, 1, Bitmap::Format::Monochrome);
    MemoryDC sdc(src), mdc(mask);
    // A palette-relative background matches the plain colour.
    sdc.set_background_color(palette_rgb(kGreen));
    // The source context's background decides, not the mask's: green equals it and becomes white,
    // the other two become black.
    bit_blt(mdc, 0, 0, 3, 1, sdc, 0, 0, Rop::SrcCopy);
    EXPECT_EQ(mask.pixel(0, 0), kBlack);
    EXPECT_EQ(mask.pixel(1, 0), kWhite);
    EXPECT_EQ(mask.pixel(2, 0), kBlack);  // white is not the background here

    // NOT source on monochrome gives the inverse mask.
    Bitmap inverse(3, 1, Bitmap::Format::Monochrome);
    MemoryDC idc(inverse);
    // The mask just written now serves as the source, so this step depends on the blit above.
    bit_blt(idc, 0, 0, 3, 1, mdc, 0, 0, Rop::NotSrcCopy);
    EXPECT_EQ(inverse.pixel(0, 0), kWhite);
    EXPECT_EQ(inverse.pixel(1, 0), kBlack);
}

TEST(BitBlt, MonochromeOntoColourTakesTheDestinationColours) {
    Bitmap mask(2, 1, Bitmap::Format::Monochrome);
    mask.set_pixel(0, 0, kWhite);
    Bitmap dst(2, 1);
    MemoryDC mdc(mask), ddc(dst);
    // White mask pixels take the destination context's background colour and black ones its text
    // colour, so both must be set on ddc before the blit.
    ddc.set_background_color(kRed);
    ddc.set_text_color(kBlue);
    bit_blt(ddc, 0, 0, 2, 1, mdc, 0, 0, Rop::SrcCopy);
    EXPECT_EQ(dst.pixel(0, 0), kRed);
    EXPECT_EQ(dst.pixel(1, 0), kBlue);

    // With the default colours an AND with a mask keeps or clears whole pixels.
    Bitmap work(2, 1);
    work.fill(rgb(9, 8, 7));
    MemoryDC wdc(work);
    // White expands to all ones, and the AND keeps rgb(9, 8, 7); black expands to zero and clears
    // the pixel.
    bit_blt(wdc, 0, 0, 2, 1, mdc, 0, 0, Rop::SrcAnd);
    EXPECT_EQ(work.pixel(0, 0), rgb(9, 8, 7));
    EXPECT_EQ(work.pixel(1, 0), kBlack);
}

TEST(BitBlt, IsClippedToBothBitmaps) {
    const Bitmap src = numbered(3, 3);
    Bitmap dst(4, 4);
    dst.fill(kBlue);
    Bitmap src_copy = src;
    MemoryDC sdc(src_copy), ddc(dst);
    // The block's first column falls left of dst and its last row below it. The source start
    // shifts with the clipping, so dst (0, 2) takes src (1, 0).
    bit_blt(ddc, -1, 2, 3, 3, sdc, 0, 0, Rop::SrcCopy);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool copied = x <= 1 && y >= 2;
            EXPECT_EQ(dst.pixel(x, y), copied ? src.pixel(x + 1, y - 2) : kBlue) << x << "," << y;
        }
    // A source block reaching past the source leaves those destination pixels.
    dst.fill(kBlue);
    // From (1, 1) the source has only 2 by 2 pixels left, so only the top left 2 by 2 of dst
    // changes.
    bit_blt(ddc, 0, 0, 4, 4, sdc, 1, 1, Rop::SrcCopy);
    EXPECT_EQ(dst.pixel(1, 1), src.pixel(2, 2));
    EXPECT_EQ(dst.pixel(2, 0), kBlue);
    EXPECT_EQ(dst.pixel(0, 2), kBlue);
}

TEST(BitBlt, OverlappingCopyWithinOneBitmapReadsTheOriginal) {
    const Bitmap original = numbered(4, 1);
    Bitmap b = original;
    MemoryDC dc(b);
    // Source columns 0 to 2 go to columns 1 to 3 of the same row. Copying in place from left to
    // right would spread pixel 0 over the whole row.
    bit_blt(dc, 1, 0, 3, 1, dc, 0, 0, Rop::SrcCopy);
    EXPECT_EQ(b.pixel(0, 0), original.pixel(0, 0));
    EXPECT_EQ(b.pixel(1, 0), original.pixel(0, 0));
    EXPECT_EQ(b.pixel(2, 0), original.pixel(1, 0));
    EXPECT_EQ(b.pixel(3, 0), original.pixel(2, 0));
}

TEST(StretchBlt, RepeatsPixelsWhenEnlargingAndDropsThemWhenShrinking) {
    Bitmap src = numbered(2, 2);
    Bitmap big(4, 6);
    MemoryDC sdc(src), bdc(big);
    // Columns double and rows triple, hence x / 2 and y / 3 below: (3, 5) takes (1, 1).
    stretch_blt(bdc, 0, 0, 4, 6, sdc, 0, 0, 2, 2, Rop::SrcCopy);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big.pixel(x, y), src.pixel(x / 2, y / 3));

    Bitmap wide = numbered(5, 1);
    Bitmap small(2, 1);
    MemoryDC wdc(wide), smdc(small);
    // The source column is the scaled destination column rounded down. Skipped pixels are dropped,
    // not averaged in.
    stretch_blt(smdc, 0, 0, 2, 1, wdc, 0, 0, 5, 1, Rop::SrcCopy);
    EXPECT_EQ(small.pixel(0, 0), wide.pixel(0, 0));
    EXPECT_EQ(small.pixel(1, 0), wide.pixel(2, 0));  // 1 * 5 / 2 = 2
}

TEST(DrawMasked, KeepsTheSurfaceWhereTheMaskIsWhite) {
    QImage surface(3, 1, QImage::Format_RGB32);
    surface.fill(qRgb(1, 2, 3));
    Bitmap picture(2, 1);
    picture.fill(kRed);
    Bitmap mask(2, 1, Bitmap::Format::Monochrome);
    // Pixel 0 stays black and lets the picture through. Drawn at x = 1, the picture therefore
    // changes surface pixel 1 only.
    mask.set_pixel(1, 0, kWhite);
    {
        // The inner scope ends the painter, so its drawing is complete before the surface is read.
        QPainter painter(&surface);
        draw_masked(painter, 1, 0, picture, mask);
    }
    EXPECT_EQ(surface.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(surface.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(surface.pixel(2, 0), qRgb(1, 2, 3));
}

}  // namespace
}  // namespace platform::raster
