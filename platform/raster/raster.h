#pragma once

// Bitmaps, memory device contexts and raster operations: enough of the old
// graphics device interface for controls that compose pictures pixel by pixel
// (masks, silhouettes, transparent copies). Everything here is exact, so
// pictures built with it can be checked pixel by pixel.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRgb>
#include <cstdint>

class QPainter;
class QString;

namespace platform::raster {

// A colour as the old platform keeps it: red in the lowest byte, then green,
// then blue (0x00BBGGRR). The top byte carries flags (0x02 marks a
// palette-relative colour); on our true-colour surfaces a flagged colour stands
// for the colour in its low three bytes, so only those are compared.
using ColorRef = std::uint32_t;

constexpr ColorRef kRgbMask = 0x00FFFFFF;
constexpr ColorRef kPaletteRelative = 0x02000000;
constexpr ColorRef kWhite = 0x00FFFFFF;
constexpr ColorRef kBlack = 0x00000000;
// What a pixel read outside a bitmap returns.
constexpr ColorRef kInvalidColor = 0xFFFFFFFF;

constexpr ColorRef rgb(int r, int g, int b) {
    return ColorRef(r & 0xFF) | (ColorRef(g & 0xFF) << 8) | (ColorRef(b & 0xFF) << 16);
}
constexpr int red_of(ColorRef c) {
    return int(c & 0xFF);
}
constexpr int green_of(ColorRef c) {
    return int((c >> 8) & 0xFF);
}
constexpr int blue_of(ColorRef c) {
    return int((c >> 16) & 0xFF);
}
constexpr ColorRef palette_rgb(ColorRef c) {
    return kPaletteRelative | (c & kRgbMask);
}

// Opaque Qt colours from and to the platform's byte order; alpha is dropped.
constexpr QRgb to_qrgb(ColorRef c) {
    return qRgb(red_of(c), green_of(c), blue_of(c));
}
constexpr ColorRef from_qrgb(QRgb c) {
    return rgb(qRed(c), qGreen(c), qBlue(c));
}
inline QColor to_qcolor(ColorRef c) {
    return QColor(to_qrgb(c));
}
inline ColorRef from_qcolor(const QColor& c) {
    return from_qrgb(c.rgb());
}

// The system colours, by their index on the old platform (window 5, window text
// 8, button face 15, ...), taken from the application's palette. Unknown
// indexes give the window colour.
ColorRef system_color(int index);

// A signed colour value as the old platform's components keep it: 0 and above
// is a plain colour, a negative value 0x80000000 | index names a system colour.
ColorRef color_to_rgb(std::int32_t color);

// number * numerator / denominator through a 64-bit product, rounded to the
// nearest integer with halves away from zero. A zero denominator or a result
// outside 32 bits gives -1, as on the old platform.
int mul_div(int number, int numerator, int denominator);

// A bitmap: either colour (24 bits a pixel) or monochrome (black and white).
// New bitmaps are black. Copies are cheap and independent.
class Bitmap {
  public:
    enum class Format { Color, Monochrome };

    Bitmap() = default;
    Bitmap(int width, int height, Format format = Format::Color);
    // A colour copy of any Qt image (alpha is dropped).
    static Bitmap from_image(const QImage& image);

    // Replaces the picture by a file's (BMP or any format Qt reads). False, and
    // the bitmap unchanged, when the file cannot be read.
    bool load(const QString& path);

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    bool is_empty() const { return width() == 0 || height() == 0; }
    bool is_monochrome() const { return format_ == Format::Monochrome; }
    Format format() const { return format_; }

    ColorRef pixel(int x, int y) const;  // kInvalidColor outside the bitmap
    void set_pixel(int x, int y, ColorRef color);
    void fill(ColorRef color) { fill_rect(QRect(0, 0, width(), height()), color); }
    // A solid fill, clipped to the bitmap. Monochrome bitmaps take white for
    // light colours (channel sum of 383 or more) and black for dark ones.
    void fill_rect(const QRect& rect, ColorRef color);
    // Every pixel of one colour takes another.
    void replace_color(ColorRef from, ColorRef to);

    // The pixels as an opaque RGB32 image.
    const QImage& image() const { return image_; }

    bool operator==(const Bitmap& other) const {
        return format_ == other.format_ && image_ == other.image_;
    }

  private:
    friend struct BitmapAccess;  // the copies write rows directly
    QImage image_;
    Format format_ = Format::Color;
};

// A memory device context with a bitmap selected into it: where copies read
// and write, and the two colours a copy uses when it converts between
// monochrome and colour. A new context has a white background and black text,
// as on the old platform.
class MemoryDC {
  public:
    explicit MemoryDC(Bitmap& bitmap) : bitmap_(&bitmap) {}

    Bitmap& bitmap() const { return *bitmap_; }
    ColorRef background_color() const { return background_; }
    ColorRef set_background_color(ColorRef color);  // returns the previous one
    ColorRef text_color() const { return text_; }
    ColorRef set_text_color(ColorRef color);  // returns the previous one

  private:
    Bitmap* bitmap_;
    ColorRef background_ = kWhite;
    ColorRef text_ = kBlack;
};

// Raster operations of a copy, source S onto destination D.
enum class Rop {
    SrcCopy,     // S
    SrcAnd,      // S and D
    SrcPaint,    // S or D
    NotSrcCopy,  // not S
};

// Copies a w by h block from (sx, sy) of the source to (x, y) of the
// destination through a raster operation, clipped to both bitmaps. Between
// formats the source is converted first:
// - colour onto monochrome: pixels of the source context's background colour
//   become white, all others black;
// - monochrome onto colour: white becomes the destination context's background
//   colour, black its text colour.
// Source and destination may be the same bitmap.
void bit_blt(MemoryDC& dest, int x, int y, int w, int h, const MemoryDC& source, int sx, int sy,
             Rop rop);

// As bit_blt, but the sw by sh source block is stretched or shrunk to w by h.
// Each destination pixel takes the nearest source pixel at or before its
// position (sx + i * sw / w, rounded down); surplus source rows and columns are
// left out.
void stretch_blt(MemoryDC& dest, int x, int y, int w, int h, const MemoryDC& source, int sx, int sy,
                 int sw, int sh, Rop rop);

// Draws a bitmap unchanged onto a Qt painter at (x, y).
void draw(QPainter& painter, int x, int y, const Bitmap& bitmap);
// Draws the pixels of a bitmap where a monochrome mask of the same size is
// black and leaves the painter's surface as it is where the mask is white: the
// and-mask, or-source transparent copy for surfaces that cannot be read back.
void draw_masked(QPainter& painter, int x, int y, const Bitmap& bitmap, const Bitmap& mask);

}  // namespace platform::raster
