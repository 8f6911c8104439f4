/*
 * Checks the gradient control and the main form that shows it, with the expected numbers written
 * out by hand. The gradient is tested twice: as the plain list of bands from Bands(), which needs
 * no window, and as pixels grabbed from a control, so the painting must agree with the list. The
 * form tests then follow one run from show() through the timer to close(), spinning the event loop
 * with a time limit instead of sleeping. Tests that count paints need an exposed window first,
 * because Qt paints nothing at once for a hidden widget.
 */
#include "setup/visuals/backdrop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <vector>

#include "setup/visuals/backform.h"
#include "testsupport/paint_counter.h"

using namespace tunersetup::visuals;

namespace {

using platform::raster::ColorRef;
using platform::raster::rgb;

using testsupport::PaintCounter;

ColorRef PixelAt(const QImage& image, int x, int y) {
    return platform::raster::from_qrgb(image.pixel(x, y));
}

// How many non-empty bands cover each row (or column) of a control.
std::vector<int> Coverage(const TBackDrop::TBands& bands, bool rows, int length) {
    // A correct gradient gives exactly 1 everywhere: a 0 is a gap between bands and a 2 is an
    // overlap.
    std::vector<int> covered(length, 0);
    for (const auto& band : bands) {
        if (band.Rect.isEmpty()) continue;
        // QRect's bottom() and right() name the last pixel inside the rectangle, so the loop
        // includes last. A one-row band at row 5 has top 5 and bottom 5.
        const int first = rows ? band.Rect.top() : band.Rect.left();
        const int last = rows ? band.Rect.bottom() : band.Rect.right();
        for (int i = first; i <= last; ++i) {
            if (i < 0 || i >= length) {
                // Reported without ending the test, and skipped so that the count below cannot
                // write outside the vector.
                ADD_FAILURE() << "band outside the control at " << i;
                continue;
            }
            ++covered[i];
        }
    }
    return covered;
}

TEST(TBackDrop, EnumerationsKeepTheirOrderAndColours) {
    EXPECT_EQ(int(TDirection::bdUp), 0);
    EXPECT_EQ(int(TDirection::bdHorzIn), 4);
    EXPECT_EQ(int(TDirection::bdVertOut), 7);
    const std::pair<TBackClrs, ColorRef> colours[] = {
        {TBackClrs::clRed, rgb(255, 0, 0)},       {TBackClrs::clLime, rgb(0, 255, 0)},
        {TBackClrs::clYellow, rgb(255, 255, 0)},  {TBackClrs::clBlue, rgb(0, 0, 255)},
        {TBackClrs::clFuchsia, rgb(255, 0, 255)}, {TBackClrs::clAqua, rgb(0, 255, 255)},
        {TBackClrs::clWhite, rgb(255, 255, 255)},
    };
    // The position in the list must equal the enumerator's number, so reordering TBackClrs fails
    // here even if the colours stay right.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(int(colours[i].first), i);
        EXPECT_EQ(BackClrToRGB(colours[i].first), colours[i].second) << i;
    }
}

TEST(TBackDrop, EachLayoutRunsItsBandsAlongItsAxisBetweenItsEnds) {
    struct Case {
        TDirection direction;
        bool rows;
        int band0, band127, band128, band255;  // red channel with clRed
    };
    // One-way layouts change by one step a band: bdUp gives 255 - b, so band 127 has 128. The In
    // and Out layouts change by two and turn in the middle: bdHorzIn gives 2 * 127 = 254 at band
    // 127, and bdHorzOut gives 255 - 254 = 1.
    const Case cases[] = {
        {TDirection::bdUp, true, 255, 128, 127, 0},
        {TDirection::bdDown, true, 0, 127, 128, 255},
        {TDirection::bdLeft, false, 255, 128, 127, 0},
        {TDirection::bdRight, false, 0, 127, 128, 255},
        {TDirection::bdHorzIn, true, 0, 254, 254, 0},
        {TDirection::bdHorzOut, true, 255, 1, 1, 255},
        {TDirection::bdVertIn, false, 0, 254, 254, 0},
        {TDirection::bdVertOut, false, 255, 1, 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.direction));
        const auto bands = TBackDrop::Bands(c.direction, TBackClrs::clRed, 512, 512);
        // At 512 pixels each band is exactly two wide, so band 1 starts at 2 and no rounding is
        // involved. Band positions do not depend on the direction, only the colours do.
        EXPECT_EQ(bands[1].Rect, c.rows ? QRect(0, 2, 512, 2) : QRect(2, 0, 2, 512));
        EXPECT_EQ(bands[0].Color, rgb(c.band0, 0, 0));
        EXPECT_EQ(bands[127].Color, rgb(c.band127, 0, 0));
        EXPECT_EQ(bands[128].Color, rgb(c.band128, 0, 0));
        EXPECT_EQ(bands[255].Color, rgb(c.band255, 0, 0));
    }
}

TEST(TBackDrop, HundredRowsUpInBluePaintEveryRowOnce) {
    const auto bands = TBackDrop::Bands(TDirection::bdUp, TBackClrs::clBlue, 40, 100);
    // With 100 rows for 256 bands an edge lies at b * 100 / 256, rounded to the nearest row. Band
    // 0 runs from 0 to 0.39, both rounded to 0, and is empty; band 1 runs from 0.39 to 0.78, which
    // gives row 0.
    EXPECT_TRUE(bands[0].Rect.isEmpty());
    EXPECT_TRUE(bands[255].Rect.isEmpty());
    EXPECT_EQ(bands[1].Rect, QRect(0, 0, 40, 1));
    EXPECT_EQ(bands[254].Rect, QRect(0, 99, 40, 1));
    EXPECT_EQ(Coverage(bands, true, 100), std::vector<int>(100, 1));

    TBackDrop drop;
    drop.resize(40, 100);
    const QImage image = drop.grab().toImage();
    // Band 0 is empty, so the brightest blue on screen is band 1's 254 and not 255.
    EXPECT_EQ(PixelAt(image, 0, 0), rgb(0, 0, 254));
    EXPECT_EQ(PixelAt(image, 39, 99), rgb(0, 0, 1));
    for (const auto& band : bands) {
        if (band.Rect.isEmpty()) continue;
        EXPECT_EQ(PixelAt(image, 20, band.Rect.top()), band.Color) << band.Rect.top();
    }
}

TEST(TBackDrop, ColumnsNarrowerThanTheBandsStayInsideTheControl) {
    const auto bands = TBackDrop::Bands(TDirection::bdRight, TBackClrs::clLime, 100, 30);
    int empty = 0;
    for (const auto& band : bands) empty += band.Rect.isEmpty() ? 1 : 0;
    // Each of the 100 columns goes to a band of its own, which leaves 256 - 100 = 156 bands
    // without a pixel.
    EXPECT_EQ(empty, 156);
    EXPECT_EQ(Coverage(bands, false, 100), std::vector<int>(100, 1));

    TBackDrop drop;
    drop.SetDirection(TDirection::bdRight);
    drop.SetColor(TBackClrs::clLime);
    drop.resize(100, 30);
    const QImage image = drop.grab().toImage();
    for (const auto& band : bands) {
        if (band.Rect.isEmpty()) continue;
        EXPECT_EQ(PixelAt(image, band.Rect.left(), 29), band.Color) << band.Rect.left();
    }
}

TEST(TBackDrop, HorzInWithWhiteIsBlackAtTheEdgesAndMirrored) {
    const auto bands = TBackDrop::Bands(TDirection::bdHorzIn, TBackClrs::clWhite, 8, 512);
    EXPECT_EQ(bands[0].Color, rgb(0, 0, 0));
    EXPECT_EQ(bands[255].Color, rgb(0, 0, 0));
    EXPECT_EQ(bands[127].Color, rgb(254, 254, 254));
    EXPECT_EQ(bands[128].Color, rgb(254, 254, 254));
    for (int b = 0; b < 128; ++b) {
        EXPECT_EQ(bands[b].Color, bands[255 - b].Color) << b;
        EXPECT_EQ(bands[b].Color, rgb(2 * b, 2 * b, 2 * b)) << b;
    }

    TBackDrop drop;
    drop.SetDirection(TDirection::bdHorzIn);
    drop.SetColor(TBackClrs::clWhite);
    drop.resize(8, 512);
    const QImage image = drop.grab().toImage();
    EXPECT_EQ(PixelAt(image, 0, 0), rgb(0, 0, 0));
    EXPECT_EQ(PixelAt(image, 0, 511), rgb(0, 0, 0));
    // Rows 255 and 256 are the last of band 127 and the first of band 128, the two bright bands
    // that meet in the middle.
    EXPECT_EQ(PixelAt(image, 7, 255), rgb(254, 254, 254));
    EXPECT_EQ(PixelAt(image, 7, 256), rgb(254, 254, 254));
}

TEST(TBackDrop, StartsBlueUpwardsAndFillsItsParent) {
    QWidget parent;
    parent.resize(200, 100);
    // Declared after its parent so that it is destroyed first; otherwise the parent would delete a
    // child that lives on the stack.
    TBackDrop drop(&parent);
    EXPECT_EQ(drop.Direction(), TDirection::bdUp);
    EXPECT_EQ(drop.Color(), TBackClrs::clBlue);
    EXPECT_EQ(drop.geometry(), QRect(0, 0, 200, 100));
    // Qt holds back the resize event of a hidden widget until it is shown, so the parent must be
    // visible for the next resize to reach the control at once.
    parent.show();
    parent.resize(320, 48);
    EXPECT_EQ(drop.geometry(), QRect(0, 0, 320, 48));
}

TEST(TBackDrop, EveryWriteRepaintsAtOnce) {
    QWidget parent;
    parent.resize(64, 64);
    TBackDrop drop(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    PaintCounter paints(&drop);

    drop.SetDirection(TDirection::bdDown);
    EXPECT_EQ(paints.count, 1);  // no event was processed in between
    drop.SetColor(TBackClrs::clRed);
    EXPECT_EQ(paints.count, 2);
    // Writing the same colour again still counts as a paint, unlike the setters of TQelBmp, which
    // skip unchanged values.
    drop.SetColor(TBackClrs::clRed);
    EXPECT_EQ(paints.count, 3);
    // grab() paints the control too, so it comes after the last count.
    const QImage image = drop.grab().toImage();
    // Red now at the bottom: 64 rows give the last row to band 253.
    EXPECT_EQ(PixelAt(image, 0, 63), rgb(253, 0, 0));
}

TEST(TBackForm, IsABorderlessFormWithAnIdleTimer) {
    TBackForm form;
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowTitle(), QString("  "));
    EXPECT_EQ(form.Timer1->interval(), 100);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.BackDrop1->parentWidget(), &form);
    EXPECT_EQ(form.BackDrop1->Direction(), TDirection::bdUp);
    EXPECT_EQ(form.BackDrop1->Color(), TBackClrs::clBlue);
}

TEST(TBackForm, RunsTheSetupOnceAfterTheFirstShowAndCloses) {
    TBackForm form;
    int runs = 0;
    bool visible_during_setup = false;
    form.SetOnRunSetup([&] {
        ++runs;
        visible_during_setup = form.isVisible();
    });

    form.show();
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form.geometry(), form.screen()->availableGeometry());
    EXPECT_EQ(form.BackDrop1->geometry(), form.rect());
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(runs, 0);  // only once the timer fires
    // The interval is 100 ms; the 2000 ms are only an upper limit for a slow machine, as the wait
    // ends as soon as the setup has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 2000));
    EXPECT_TRUE(visible_during_setup);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(form.isVisible());

    // Shown again (restored in between): maximised again, but no second setup.
    form.setWindowState(Qt::WindowNoState);
    form.show();
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(form.Timer1->isActive());
    // Three timer intervals, long enough for a second run to show up if the timer had been started
    // again.
    QTest::qWait(300);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(form.isVisible());
}

TEST(TBackForm, ClosesEvenWithoutASetupToRun) {
    // No handler is set, so the timer finds an empty function, skips the call and goes straight to
    // close().
    TBackForm form;
    form.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
}

}  // namespace
