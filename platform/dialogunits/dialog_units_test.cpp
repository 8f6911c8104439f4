/*
 * Checks the rounding of dialog units to pixels with fixed base units of 6 x 13, so those expected
 * numbers do not depend on installed fonts. One test measures the real dialog font instead and
 * needs a 96 dpi screen with Liberation Sans.
 */
#include "platform/dialogunits/dialog_units.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFontInfo>
#include <QPushButton>

using platform::DialogUnits;
using platform::DuRect;

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {7, 6, 4, 11},    // 10.5
        {5, 6, 4, 8},     // 7.5
        {3, 13, 8, 5},    // 4.875
        {9, 13, 8, 15},   // 14.625
        {4, 13, 8, 7},    // 6.5
        {-7, 6, 4, -11},  // -10.5
        {7, 6, -4, -11}, {0, 6, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DialogUnits::mul_div(c.a, c.b, c.c), c.expected)
            << c.a << "*" << c.b << "/" << c.c;
}

TEST(DialogUnits, ConvertsEachTemplateValueOnItsOwn) {
    const DialogUnits du(6, 13);
    // Width is 320 * 6 / 4 = 480; height is 170 * 13 / 8 = 276.25, rounded to 276.
    EXPECT_EQ(du.to_px(320, 170), QSize(480, 276));
    // x 245 -> 367.5 -> 368, width 68 -> 102; y 7 -> 11.375 -> 11, height 14 -> 22.75 -> 23
    EXPECT_EQ(du.to_px(DuRect{245, 7, 68, 14}), QRect(368, 11, 102, 23));
    EXPECT_EQ(du.to_px(DuRect{290, 142, 23, 21}), QRect(435, 231, 35, 34));
}

// The templates were laid out for base units 6 x 13 (their font at 96 dpi);
// the substitute font must keep those proportions on a 96 dpi screen.
TEST(DialogUnits, DialogFontGivesTheTemplatesBaseUnits) {
    const QFont font = DialogUnits::dialog_font();
    // QFontInfo tells which family was really matched, while the QFont itself would only repeat
    // the request.
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
    // 8 points at 96 dpi are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    EXPECT_EQ(font.pixelSize(), 11);
    const DialogUnits& du = DialogUnits::standard();
    EXPECT_EQ(du.base_x(), 6);
    EXPECT_EQ(du.base_y(), 13);
}

TEST(DialogUnits, PlacesControlsAndSizesDialogs) {
    const DialogUnits du(6, 13);
    QDialog dialog;
    du.size_dialog(&dialog, 235, 98);
    // 235 * 6 / 4 = 352.5 rounds up to 353, and 98 * 13 / 8 = 159.25 down to 159.
    EXPECT_EQ(dialog.size(), QSize(353, 159));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed frame
    EXPECT_EQ(dialog.font().pixelSize(), DialogUnits::dialog_font().pixelSize());

    QPushButton button(&dialog);
    du.place(&button, {178, 77, 50, 14});
    EXPECT_EQ(button.geometry(), QRect(267, 125, 75, 23));
}
