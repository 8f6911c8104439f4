#pragma once

// Dialog units turned into pixels, for dialogs laid out from their templates.

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace platform {

// One row of a dialog template: position and size in dialog units.
struct DuRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// Converts dialog units to pixels from a font's base units:
//   base x = average width of A-Z and a-z (rounded), base y = font height
//   (whole pixels, rounded up);
//   px = du * base x / 4 horizontally, du * base y / 8 vertically, rounded to
//   the nearest pixel (halves away from zero).
//
// Usage for a dialog built from a template:
//   const auto& du = platform::DialogUnits::standard();
//   du.size_dialog(this, 235, 98);               // font + fixed client size
//   du.place(ok_button, {178, 77, 50, 14});      // a control from its row
class DialogUnits {
  public:
    // Measures the base units of a font.
    explicit DialogUnits(const QFont& font);
    // Known base units.
    DialogUnits(int base_x, int base_y);

    // The templates' font, "MS Sans Serif" 8 pt, is not found on Linux; Liberation
    // Sans (metric-compatible with Arial) at 8 pt is the closest common match and
    // gives the same base units at 96 dpi (6 x 13). The size is rounded to whole
    // pixels for the screen's logical dpi, as the original platform did.
    static QFont dialog_font();
    // The base units of dialog_font(), measured once. Needs a QGuiApplication.
    static const DialogUnits& standard();

    int base_x() const { return base_x_; }
    int base_y() const { return base_y_; }

    int x_px(int du) const;
    int y_px(int du) const;
    QRect to_px(const DuRect& r) const;
    QSize to_px(int w, int h) const;

    // Gives a control its template position and size (relative to its parent).
    void place(QWidget* control, const DuRect& r) const;
    // Gives a dialog the dialog font and a fixed client size of w x h dialog units.
    void size_dialog(QWidget* dialog, int w, int h) const;

    // a * b / c rounded to the nearest whole number, halves away from zero.
    static int mul_div(int a, int b, int c);

  private:
    int base_x_;
    int base_y_;
};

}  // namespace platform
