/*
 * Implements bitmaps held as 32-bit Qt images, and the copies, fills and colour lookups that work
 * on them. Both copy functions end in one pixel loop: bit_blt() calls stretch_blt() with equal
 * sizes, which clips to the destination, builds tables of source columns and rows, and hands them
 * to BitmapAccess::blit(). Pixels are in Qt's byte order inside the images and in ColorRef order
 * at the interface, so colours are converted at that border. Monochrome bitmaps use the same
 * storage but hold black and white.
 */
#include "platform/raster/raster.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

namespace platform::raster {

namespace {

constexpr QRgb kOpaque = 0xFF000000u;
constexpr QRgb kQtWhite = 0xFFFFFFFFu;
constexpr QRgb kQtBlack = 0xFF000000u;

struct SystemColor {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Indexes 0 to 30 of the old platform's system colours, mapped onto the
// nearest palette role.
constexpr SystemColor kSystemColors[] = {
    {QPalette::Active, QPalette::Button},           // 0 scroll bar
    {QPalette::Active, QPalette::Dark},             // 1 desktop
    {QPalette::Active, QPalette::Highlight},        // 2 active caption
    {QPalette::Inactive, QPalette::Highlight},      // 3 inactive caption
    {QPalette::Active, QPalette::Window},           // 4 menu
    {QPalette::Active, QPalette::Base},             // 5 window
    {QPalette::Active, QPalette::Shadow},           // 6 window frame
    {QPalette::Active, QPalette::WindowText},       // 7 menu text
    {QPalette::Active, QPalette::Text},             // 8 window text
    {QPalette::Active, QPalette::HighlightedText},  // 9 caption text
    {QPalette::Active, QPalette::Button},           // 10 active border
    {QPalette::Inactive, QPalette::Button},         // 11 inactive border
    {QPalette::Active, QPalette::Mid},              // 12 application workspace
    {QPalette::Active, QPalette::Highlight},        // 13 highlight
    {QPalette::Active, QPalette::HighlightedText},  // 14 highlighted text
    {QPalette::Active, QPalette::Button},           // 15 button face
    {QPalette::Active, QPalette::Dark},             // 16 button shadow
    {QPalette::Disabled, QPalette::Text},           // 17 grey text
    {QPalette::Active, QPalette::ButtonText},       // 18 button text
    {QPalette::Inactive, QPalette::WindowText},     // 19 inactive caption text
    {QPalette::Active, QPalette::Light},            // 20 button highlight
    {QPalette::Active, QPalette::Shadow},           // 21 dark 3-D shadow
    {QPalette::Active, QPalette::Midlight},         // 22 3-D light
    {QPalette::Active, QPalette::ToolTipText},      // 23 info text
    {QPalette::Active, QPalette::ToolTipBase},      // 24 info background
    {QPalette::Active, QPalette::Window},           // 25 (unused)
    {QPalette::Active, QPalette::Link},             // 26 hot light
    {QPalette::Active, QPalette::Highlight},        // 27 active caption gradient
    {QPalette::Inactive, QPalette::Highlight},      // 28 inactive caption gradient
    {QPalette::Active, QPalette::Highlight},        // 29 menu highlight
    {QPalette::Active, QPalette::Window},           // 30 menu bar
};

QRgb as_pixel(ColorRef c) {
    return to_qrgb(c);
}

// Compares red, green and blue only, so the alpha byte can't cause a mismatch.
bool same_rgb(QRgb a, QRgb b) {
    return (a & 0x00FFFFFFu) == (b & 0x00FFFFFFu);
}

// The operations work on all 32 bits, alpha included, so alpha is set again at the end. Inverting
// white 0xFFFFFFFF gives 0, for example, which becomes opaque black 0xFF000000.
QRgb apply(Rop rop, QRgb s, QRgb d) {
    QRgb r = 0;
    switch (rop) {
        case Rop::SrcCopy:
            r = s;
            break;
        case Rop::SrcAnd:
            r = s & d;
            break;
        case Rop::SrcPaint:
            r = s | d;
            break;
        case Rop::NotSrcCopy:
            r = ~s;
            break;
    }
    return r | kOpaque;
}

}  // namespace

// A friend of Bitmap, so the copy can write rows in place while the public interface offers the
// image read-only.
struct BitmapAccess {
    // The copy behind bit_blt and stretch_blt: destination column i (0..w-1)
    // reads source column cols[i], row j reads source row rows[j].
    static void blit(MemoryDC& dest, int x, int y, const MemoryDC& source,
                     const std::vector<int>& cols, const std::vector<int>& rows, Rop rop) {
        Bitmap& dst_bitmap = dest.bitmap();
        // A shallow copy keeps the source readable when it is the destination:
        // writing detaches the destination from it.
        const QImage src = source.bitmap().image();
        const bool src_mono = source.bitmap().is_monochrome();
        const bool dst_mono = dst_bitmap.is_monochrome();
        const QRgb src_background = as_pixel(source.background_color());
        const QRgb dst_background = as_pixel(dest.background_color());
        const QRgb dst_text = as_pixel(dest.text_color());
        QImage& dst = dst_bitmap.image_;
        const int w = int(cols.size());
        for (int j = 0; j < int(rows.size()); ++j) {
            const int dy = y + j;
            const int sy = rows[j];
            // stretch_blt() clips to the destination only. Source rows and columns outside the
            // picture are caught here and below, and leave the destination pixel untouched.
            if (dy < 0 || dy >= dst.height() || sy < 0 || sy >= src.height()) continue;
            const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
            auto* out = reinterpret_cast<QRgb*>(dst.scanLine(dy));
            for (int i = 0; i < w; ++i) {
                const int dx = x + i;
                const int sx = cols[i];
                if (dx < 0 || dx >= dst.width() || sx < 0 || sx >= src.width()) continue;
                QRgb s = in[sx];
                // Conversion comes before the raster operation, and copies within one format skip
                // it. With a white source background, a white pixel becomes white on a monochrome
                // destination and a red one black.
                if (src_mono && !dst_mono) {
                    s = same_rgb(s, kQtWhite) ? dst_background : dst_text;
                } else if (!src_mono && dst_mono) {
                    s = same_rgb(s, src_background) ? kQtWhite : kQtBlack;
                }
                // On a monochrome destination both operands are pure black or white here, and each
                // of the operations keeps the result so.
                out[dx] = apply(rop, s, out[dx]);
            }
        }
    }
};

ColorRef system_color(int index) {
    // Read anew on each call, so a changed application palette takes effect at once.
    const QPalette palette = QGuiApplication::palette();
    const SystemColor entry = index >= 0 && index < int(std::size(kSystemColors))
                                  ? kSystemColors[index]
                                  : SystemColor{QPalette::Active, QPalette::Window};
    return from_qcolor(palette.color(entry.group, entry.role));
}

ColorRef color_to_rgb(std::int32_t color) {
    // Only the low byte is the index: 0x80000005 asks for entry 5, the window colour. A byte above
    // the table's end, up to 255, is handled by the range check in system_color().
    if (color < 0) return system_color(int(std::uint32_t(color) & 0xFF));
    // Drops the flag byte, so 0x02FFFFFF comes out as plain white.
    return ColorRef(color) & kRgbMask;
}

int mul_div(int number, int numerator, int denominator) {
    // A genuine result of -1 looks the same as this failure value.
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Both magnitudes fit in 64 bits: the product is below 2^62 and the
    // divisor at most 2^31.
    const std::uint64_t p = product < 0 ? std::uint64_t(-product) : std::uint64_t(product);
    const std::uint64_t d =
        denominator < 0 ? std::uint64_t(-std::int64_t(denominator)) : std::uint64_t(denominator);
    // Rounding is done on magnitudes and the sign put back afterwards, which sends halves away
    // from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 * 1 / 2 gives -4.
    const std::uint64_t q = (p + d / 2) / d;
    const std::int64_t result = negative ? -std::int64_t(q) : std::int64_t(q);
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return -1;
    return int(result);
}

Bitmap::Bitmap(int width, int height, Format format) : format_(format) {
    // The image stays null, so width and height read as 0 and is_empty() holds, though the
    // requested format is kept.
    if (width <= 0 || height <= 0) return;
    image_ = QImage(width, height, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it must be filled.
    image_.fill(kQtBlack);
}

Bitmap Bitmap::from_image(const QImage& image) {
    Bitmap b;
    if (image.isNull()) return b;
    b.image_ = image.convertToFormat(QImage::Format_RGB32);
    return b;
}

bool Bitmap::load(const QString& path) {
    QImage image;
    // Loading into a local image first is what keeps the bitmap unchanged on failure. On success
    // the bitmap becomes a colour one, even if it was monochrome before.
    if (!image.load(path)) return false;
    *this = from_image(image);
    return true;
}

ColorRef Bitmap::pixel(int x, int y) const {
    // The returned value has its top byte set, which from_qrgb() does not produce, so it can't be
    // mistaken for a real pixel.
    if (x < 0 || y < 0 || x >= width() || y >= height()) return kInvalidColor;
    return from_qrgb(reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x]);
}

void Bitmap::set_pixel(int x, int y, ColorRef color) {
    // Going through fill_rect() brings its clipping and its reduction to black or white; a point
    // outside is ignored.
    fill_rect(QRect(x, y, 1, 1), color);
}

void Bitmap::fill_rect(const QRect& rect, ColorRef color) {
    const QRect r = rect.intersected(QRect(0, 0, width(), height()));
    if (r.isEmpty()) return;
    QRgb value = as_pixel(color);
    if (is_monochrome()) {
        // The sum runs from 0 to 765, so 383 is the first value above the middle. Pure red with
        // 255 turns black, yellow with 510 turns white.
        const int sum = red_of(color) + green_of(color) + blue_of(color);
        value = sum >= 383 ? kQtWhite : kQtBlack;
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        // QRect::right() is the last column inside, hence the + 1 for the end pointer.
        std::fill(line + r.left(), line + r.right() + 1, value);
    }
}

void Bitmap::replace_color(ColorRef from, ColorRef to) {
    if (is_empty()) return;
    // Converting drops the flag byte, so a palette-relative colour matches the same pixels as its
    // plain form.
    const QRgb old_value = as_pixel(from);
    const QRgb new_value = as_pixel(to);
    for (int y = 0; y < height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = 0; x < width(); ++x)
            if (same_rgb(line[x], old_value)) line[x] = new_value;
    }
}

ColorRef MemoryDC::set_background_color(ColorRef color) {
    const ColorRef previous = background_;
    background_ = color;
    return previous;
}

ColorRef MemoryDC::set_text_color(ColorRef color) {
    const ColorRef previous = text_;
    text_ = color;
    return previous;
}

void bit_blt(MemoryDC& dest, int x, int y, int w, int h, const MemoryDC& source, int sx, int sy,
             Rop rop) {
    // With equal sizes the scaling i * w / w is just i, so pixels are copied one to one.
    stretch_blt(dest, x, y, w, h, source, sx, sy, w, h, rop);
}

void stretch_blt(MemoryDC& dest, int x, int y, int w, int h, const MemoryDC& source, int sx, int sy,
                 int sw, int sh, Rop rop) {
    // Negative sizes do not mirror the picture; nothing is drawn. The check also protects the
    // divisions by w and h below.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
    // Only the part that lands inside the destination is worth a table.
    const int dw = dest.bitmap().width();
    const int dh = dest.bitmap().height();
    // The sums are 64-bit because x + w could overflow an int. Once past this test, a negative x
    // is greater than -w, so negating it below is within range.
    if (x >= dw || y >= dh || x + std::int64_t(w) <= 0 || y + std::int64_t(h) <= 0) return;
    const int first_col = x < 0 ? -x : 0;
    const int first_row = y < 0 ? -y : 0;
    // With x = -2, w = 10 and a destination 5 wide, first_col is 2 and last_col is min(10, 7) = 7,
    // which leaves five columns.
    const int last_col = int(std::min<std::int64_t>(w, std::int64_t(dw) - x));
    const int last_row = int(std::min<std::int64_t>(h, std::int64_t(dh) - y));
    std::vector<int> cols(last_col - first_col);
    std::vector<int> rows(last_row - first_row);
    // i counts from the left edge of the unclipped block, so clipping doesn't shift or rescale the
    // picture. With sx = 0, sw = 10 and w = 4 the columns read are 0, 2, 5 and 7.
    for (int i = first_col; i < last_col; ++i)
        cols[i - first_col] = int(sx + std::int64_t(i) * sw / w);
    for (int j = first_row; j < last_row; ++j)
        rows[j - first_row] = int(sy + std::int64_t(j) * sh / h);
    BitmapAccess::blit(dest, x + first_col, y + first_row, source, cols, rows, rop);
}

void draw(QPainter& painter, int x, int y, const Bitmap& bitmap) {
    if (bitmap.is_empty()) return;
    painter.drawImage(x, y, bitmap.image());
}

void draw_masked(QPainter& painter, int x, int y, const Bitmap& bitmap, const Bitmap& mask) {
    if (bitmap.is_empty()) return;
    // This format has an alpha channel, which the bitmaps' own RGB32 lacks. The loop writes each
    // pixel, so no prior fill is needed.
    QImage shown(bitmap.width(), bitmap.height(), QImage::Format_ARGB32);
    for (int row = 0; row < bitmap.height(); ++row) {
        const auto* in = reinterpret_cast<const QRgb*>(bitmap.image().constScanLine(row));
        auto* out = reinterpret_cast<QRgb*>(shown.scanLine(row));
        for (int col = 0; col < bitmap.width(); ++col) {
            // Pixels beyond a smaller mask count as not masked and are drawn.
            const bool keep_surface =
                row < mask.height() && col < mask.width() && mask.pixel(col, row) == kWhite;
            out[col] = keep_surface ? 0u : (in[col] | kOpaque);
        }
    }
    // With the painter's default composition mode, pixels of alpha 0 leave the surface as it was
    // and opaque ones replace it.
    painter.drawImage(x, y, shown);
}

}  // namespace platform::raster
