/*
 * Tests the transparent picture control by drawing with letters: small pictures are written as
 * rows of characters, painted, and read back as characters, so a failure prints as a readable
 * picture. Picture() and Letters() convert in the two directions through Palette(), and Painted()
 * runs the control over a cyan canvas, where each C in a result is a pixel the control left alone.
 * The remaining tests compare this result with a real window grab, check the drawing helpers on
 * their own, and count repaints and clicks on an exposed window.
 */
#include "setup/visuals/qelbmp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport/paint_counter.h"

using namespace tunersetup::visuals;

namespace {

using platform::raster::Bitmap;
using platform::raster::ColorRef;
using platform::raster::MemoryDC;
using platform::raster::rgb;
using Rows = std::vector<std::string>;

constexpr ColorRef kMagenta = rgb(255, 0, 255);  // the pictures' transparent colour
constexpr ColorRef kCyan = rgb(0, 255, 255);     // what lies under the control
constexpr TColor kMagentaColor = TColor(kMagenta);

// One letter a pixel.
std::map<char, ColorRef> Palette() {
    // Built on each call because w follows the application's palette, which one test changes.
    // Letters() takes the first match in key order and capitals sort before w, so a white window
    // colour reads back as L.
    return {{'T', kMagenta},         {'C', kCyan},
            {'R', rgb(255, 0, 0)},   {'G', rgb(0, 255, 0)},
            {'B', rgb(0, 0, 255)},   {'L', rgb(255, 255, 255)},
            {'D', rgb(0, 0, 0)},     {'S', rgb(128, 128, 128)},
            {'Y', rgb(255, 255, 0)}, {'w', ColorToRGB(clWindow)}};
}

Bitmap Picture(const Rows& rows) {
    const auto palette = Palette();
    // The first row sets the width, so there must be at least one row and no later row may be
    // shorter. A letter missing from the palette throws from at() instead of drawing a wrong
    // colour.
    Bitmap b(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) b.set_pixel(x, y, palette.at(rows[y][x]));
    return b;
}

Rows Letters(const Bitmap& b) {
    Rows rows;
    for (int y = 0; y < b.height(); ++y) {
        std::string row;
        for (int x = 0; x < b.width(); ++x) {
            // Stays in the result for a colour outside the palette, such as a blend of two, so the
            // comparison fails visibly.
            char letter = '?';
            for (const auto& [c, colour] : Palette()) {
                if (colour != b.pixel(x, y)) continue;
                letter = c;
                break;
            }
            row += letter;
        }
        rows.push_back(row);
    }
    return rows;
}

// The control painted over cyan.
Rows Painted(TQelBmp& control) {
    // The canvas is exactly as large as the control, so whatever the control draws beyond its size
    // is cut off, as it is in a window.
    Bitmap canvas(control.Width(), control.Height());
    canvas.fill(kCyan);
    MemoryDC dc(canvas);
    control.PaintTo(dc);
    return Letters(canvas);
}

// A red square in a ring of the transparent colour.
const Rows kRingedSquare = {
    "TTTTTT", "TRRRRT", "TRRRRT", "TRRRRT", "TRRRRT", "TTTTTT",
};

using testsupport::PaintCounter;

TEST(TQelBmp, ConstructorDefaults) {
    TQelBmp control;
    EXPECT_FALSE(control.Stretch());
    EXPECT_EQ(control.Width(), 30);
    EXPECT_EQ(control.Height(), 30);
    EXPECT_TRUE(control.BitMap().is_empty());
    EXPECT_EQ(control.Bevel(), TPanelBevel::bvRaised);
    EXPECT_EQ(control.ShadowColor(), TColor(rgb(128, 128, 128)));
    EXPECT_EQ(control.LightColor(), TColor(rgb(255, 255, 255)));
    EXPECT_EQ(control.DarkColor(), TColor(rgb(0, 0, 0)));
    EXPECT_EQ(control.TransparentColor(), -1);
    EXPECT_EQ(control.Color(), clWindow);
}

TEST(TQelBmp, WithoutTransparentColourTheBitmapIsDrawnUnchanged) {
    TQelBmp control;
    control.BitMap() = Picture({"TRG", "BTY"});  // in place: no transparent colour taken
    // Stretch is on and the bevel has its raised default, yet neither may have an effect: the 3 by
    // 2 picture keeps its size in the 5 by 3 control, and its magenta pixels are drawn like the
    // others.
    control.SetStretch(true);
    control.resize(5, 3);
    EXPECT_EQ(Painted(control), (Rows{"TRGCC", "BTYCC", "CCCCC"}));
}

TEST(TQelBmp, AnEmptyBitmapDrawsNothing) {
    TQelBmp control;
    // With a transparent colour set, only the check for a bitmap of height 0 keeps the control
    // from composing an image.
    control.SetTransparentColor(kMagentaColor);
    EXPECT_EQ(Painted(control), Rows(30, std::string(30, 'C')));
    control.SetBitMap(Bitmap());
    EXPECT_EQ(control.TransparentColor(), -1);
    // No picture plus the 4 pixels of the default raised bevel.
    EXPECT_EQ(control.Width(), 4);
    EXPECT_EQ(Painted(control), Rows(4, std::string(4, 'C')));
}

TEST(TQelBmp, SetBitMapTakesTheCornerColourAndSizesForTheBevel) {
    const std::pair<TPanelBevel, int> cases[] = {
        {TPanelBevel::bvRaised, 14}, {TPanelBevel::bvLowered, 14}, {TPanelBevel::bvNone, 10}};
    Bitmap picture(10, 10);
    picture.fill(rgb(1, 2, 3));
    // Only the corner is magenta, so the test fails if the colour is taken from any other pixel.
    picture.set_pixel(0, 0, kMagenta);
    for (const auto& [bevel, size] : cases) {
        TQelBmp control;
        // Set before the picture, because SetBitMap reads the bevel to work out the size.
        control.SetBevel(bevel);
        control.SetBitMap(picture);
        EXPECT_EQ(control.Width(), size);
        EXPECT_EQ(control.Height(), size);
        EXPECT_EQ(control.TransparentColor(), kMagentaColor);
        EXPECT_EQ(control.Color(), kMagentaColor);
        EXPECT_EQ(control.BitMap(), picture);
    }
}

// Light one pixel beyond the face at the top and left, dark one pixel at the
// bottom and right, shadow two and three pixels there.
TEST(TQelBmp, BevelLayersFrameTheFace) {
    struct Case {
        TPanelBevel bevel;
        Rows expected;
    };
    // The red square covers 1 to 4 in the picture. Raised, the light layer keeps that place, the
    // face shifted by 1 covers 2 to 5, the dark one 3 to 6, and the shadows 4 to 7 and 5 to 8. Row
    // 4 thus reads light at 1, face at 2 to 5, dark at 6 and shadow at 7, where the nearer shadow
    // sticks out.
    const Case cases[] = {
        {TPanelBevel::bvRaised,
         {"CCCCCCCCCC", "CLLLLCCCCC", "CLRRRRCCCC", "CLRRRRDCCC", "CLRRRRDSCC", "CCRRRRDSSC",
          "CCCDDDDSSC", "CCCCSSSSSC", "CCCCCSSSSC", "CCCCCCCCCC"}},
        {TPanelBevel::bvLowered,
         {"CCCCCCCCCC", "CDDDDCCCCC", "CDRRRRCCCC", "CDRRRRLCCC", "CDRRRRLCCC", "CCRRRRLCCC",
          "CCCLLLLCCC", "CCCCCCCCCC", "CCCCCCCCCC", "CCCCCCCCCC"}},
        // The composed image's transparent border falls outside the control.
        {TPanelBevel::bvNone, {"CCCCCC", "CRRRRC", "CRRRRC", "CRRRRC", "CRRRRC", "CCCCCC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bevel));
        TQelBmp control;
        control.SetBevel(c.bevel);
        control.SetBitMap(Picture(kRingedSquare));
        EXPECT_EQ(Painted(control), c.expected);
    }
}

TEST(TQelBmp, BuildImageIsFourPixelsLargerAndTransparentWhereNothingIsDrawn) {
    TQelBmp control;
    control.SetBevel(TPanelBevel::bvNone);
    control.SetBitMap(Picture({"TR", "GT"}));
    // The picture sits at the top left without an offset, since there is no bevel; the 4 extra
    // rows and columns are still there, filled with the transparent colour.
    EXPECT_EQ(Letters(control.BuildImage()),
              (Rows{"TRTTTT", "GTTTTT", "TTTTTT", "TTTTTT", "TTTTTT", "TTTTTT"}));
}

// As the wizard does it: the picture loaded in place and only the transparent
// colour set, so Color stays the window colour.
TEST(TQelBmp, TransparentColourSetWithoutColor) {
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Base, QColor(20, 200, 90));  // unlike every other letter
    QGuiApplication::setPalette(palette);
    // One pixel of the square has the window colour itself. It equals the face's canvas colour, so
    // the silhouettes leave it out, and the last shadow row is three pixels wide instead of four.
    const Rows picture = {"TTTTTT", "TRRRRT", "TRRRRT", "TRRRRT", "TRRRwT", "TTTTTT"};

    TQelBmp control;
    control.BitMap() = Picture(picture);
    control.SetTransparentColor(kMagentaColor);
    ASSERT_EQ(control.Color(), clWindow);
    // Loading in place does not resize, so the 6 by 6 picture gets its 4 extra pixels by hand. The
    // opaque face covers 1 to 6 and hides the light and dark layers completely; only the shadows
    // reach beyond it.
    control.resize(10, 10);
    // The face is opaque, showing the window colour for the transparent
    // pixels; the shadow leaves out both colours.
    EXPECT_EQ(Painted(control),
              (Rows{"CCCCCCCCCC", "CwwwwwwCCC", "CwRRRRwCCC", "CwRRRRwCCC", "CwRRRRwSCC",
                    "CwRRRwwSSC", "CwwwwwwSSC", "CCCCSSSSSC", "CCCCCSSSCC", "CCCCCCCCCC"}));

    // Without a bevel the picture itself is drawn and not the face, so its magenta pixels let the
    // cyan through again while its own window-coloured pixel stays.
    control.SetBevel(TPanelBevel::bvNone);
    control.resize(6, 6);
    EXPECT_EQ(Painted(control), (Rows{"CCCCCC", "CRRRRC", "CRRRRC", "CRRRRC", "CRRRwC", "CCCCCC"}));
    QGuiApplication::setPalette(saved);
}

TEST(TQelBmp, StretchScalesTheComposedImageToTheControl) {
    TQelBmp control;
    control.SetBevel(TPanelBevel::bvNone);
    control.SetBitMap(Picture({"TR", "GB"}));
    control.SetStretch(true);
    control.resize(12, 6);  // the 6 by 6 composed image doubled across, kept down
    // Each composed column becomes two: T and R turn into CCRR, and the 4 transparent columns of
    // the border into eight C. The magenta must survive the scaling exactly, or it would no longer
    // count as transparent.
    EXPECT_EQ(Painted(control), (Rows{"CCRRCCCCCCCC", "GGBBCCCCCCCC", "CCCCCCCCCCCC",
                                      "CCCCCCCCCCCC", "CCCCCCCCCCCC", "CCCCCCCCCCCC"}));
}

// What the window shows over its parent equals the mask-based paint.
TEST(TQelBmp, OnScreenPaintMatchesThePaintOverTheSameBackground) {
    // Three ways through the paint code: composed at its own size, composed and stretched, and the
    // plain copy taken when no transparent colour is set.
    const std::function<void(TQelBmp&)> setups[] = {
        [](TQelBmp& c) { c.SetBitMap(Picture(kRingedSquare)); },
        [](TQelBmp& c) {
            c.SetBevel(TPanelBevel::bvLowered);
            c.SetBitMap(Picture(kRingedSquare));
            c.SetStretch(true);
            c.resize(17, 13);
        },
        [](TQelBmp& c) { c.BitMap() = Picture(kRingedSquare); },
    };
    for (const auto& setup : setups) {
        QWidget parent;
        // Large enough for the third setup, which keeps the default size of 30 by 30 and so ends
        // at 33 and 35; the pixels just beyond it still lie in the parent.
        parent.resize(40, 40);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, platform::raster::to_qcolor(kCyan));
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        // Owned by the parent, which deletes it at the end of each round.
        auto* control = new TQelBmp(&parent);
        control->move(3, 5);
        setup(*control);
        // Grabbing the parent paints its cyan background and then the control through a QPainter,
        // while Painted() below takes the MemoryDC route. Both must give the same pixels.
        const QImage shown = parent.grab().toImage();
        const Rows expected = Painted(*control);
        Rows actual;
        for (int y = 0; y < control->Height(); ++y) {
            std::string row;
            for (int x = 0; x < control->Width(); ++x)
                row += Letters(Bitmap::from_image(shown.copy(x + 3, y + 5, 1, 1)))[0];
            actual.push_back(row);
        }
        EXPECT_EQ(actual, expected);
        // Nothing beyond the control's bounds.
        EXPECT_EQ(shown.pixel(3 + control->Width(), 5), platform::raster::to_qrgb(kCyan));
        EXPECT_EQ(shown.pixel(3, 5 + control->Height()), platform::raster::to_qrgb(kCyan));
    }
}

TEST(DrawTransparent, KeepsTheDestinationUnderTransparentPixelsAndTheBitmapUnchanged) {
    Bitmap dest = Picture({"GGGG", "BBBB", "YYYY"});
    MemoryDC dc(dest);
    Bitmap picture = Picture({"TRT", "RTR"});
    const Bitmap before = picture;
    // A column of -1 pushes the first picture column off the left edge. Of TRT only RT lands on
    // the blue row, giving RBBB, and of RTR only TR lands on the yellow row, giving YRYY.
    DrawTransparent(dc, picture, -1, kMagentaColor, 1);
    EXPECT_EQ(Letters(dest), (Rows{"GGGG", "RBBB", "YRYY"}));
    EXPECT_EQ(picture, before);
}

TEST(DrawTransparent, OntoAPainterGivesTheSamePicture) {
    Bitmap dest = Picture({"GGGGG", "BBBBB", "YYYYY", "LLLLL"});
    Bitmap picture = Picture({"TRD", "RTR", "DDT"});
    // A deep copy taken before either drawing, so both routes start from the same pixels.
    QImage surface = dest.image().copy();
    {
        // The inner block ends the painter before the surface is read back.
        QPainter painter(&surface);
        DrawTransparent(painter, picture, 1, kMagentaColor, 1);
    }
    MemoryDC dc(dest);
    DrawTransparent(dc, picture, 1, kMagentaColor, 1);
    EXPECT_EQ(Letters(Bitmap::from_image(surface)), Letters(dest));
}

TEST(MakeSilhouette, ColoursAllButTheTransparentAndCanvasColours) {
    struct Case {
        ColorRef transparent;
        Rows source;
        Rows expected;
    };
    // In the first row magenta is transparent and white is the canvas colour, so both become T and
    // the other three take blue. In the second black is transparent, so black and white both
    // become black and only red and green take blue.
    const Case cases[] = {
        {kMagenta, {"TLDRG"}, {"TTBBB"}},
        // A black transparent colour stays transparent instead of taking C.
        {rgb(0, 0, 0), {"DLRDG"}, {"DDBDB"}},
    };
    for (const Case& c : cases) {
        Bitmap source = Picture(c.source);
        MemoryDC dc(source);
        dc.set_background_color(rgb(255, 255, 255));  // canvas colour white
        const Bitmap silhouette = MakeSilhouette(dc, TColor(rgb(0, 0, 255)), TColor(c.transparent));
        EXPECT_EQ(Letters(silhouette), c.expected);
        EXPECT_EQ(source, Picture(c.source));
    }
}

TEST(TQelBmp, UnchangedValuesDoNotRepaintAndChangesRepaintTheParentAtOnce) {
    struct Setter {
        const char* name;
        std::function<void(TQelBmp&)> same;
        std::function<void(TQelBmp&)> changed;
    };
    // Each same entry repeats what the control already holds: the defaults, except for magenta,
    // which SetBitMap has taken from the picture's corner.
    const Setter setters[] = {
        {"Stretch", [](TQelBmp& c) { c.SetStretch(false); },
         [](TQelBmp& c) { c.SetStretch(true); }},
        {"Bevel", [](TQelBmp& c) { c.SetBevel(TPanelBevel::bvRaised); },
         [](TQelBmp& c) { c.SetBevel(TPanelBevel::bvLowered); }},
        {"ShadowColor", [](TQelBmp& c) { c.SetShadowColor(clGray); },
         [](TQelBmp& c) { c.SetShadowColor(clBlack); }},
        {"LightColor", [](TQelBmp& c) { c.SetLightColor(clWhite); },
         [](TQelBmp& c) { c.SetLightColor(clGray); }},
        {"DarkColor", [](TQelBmp& c) { c.SetDarkColor(clBlack); },
         [](TQelBmp& c) { c.SetDarkColor(clGray); }},
        {"TransparentColor", [](TQelBmp& c) { c.SetTransparentColor(kMagentaColor); },
         [](TQelBmp& c) { c.SetTransparentColor(clBlack); }},
    };
    for (const Setter& s : setters) {
        SCOPED_TRACE(s.name);
        QWidget parent;
        parent.resize(50, 50);
        auto* control = new TQelBmp(&parent);
        control->SetBitMap(Picture(kRingedSquare));  // transparent colour magenta
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // Clears paints still waiting from the first show, so that the counters created next start
        // from a quiet window.
        QCoreApplication::processEvents();
        PaintCounter parent_paints(&parent);
        PaintCounter control_paints(control);

        s.same(*control);
        // A queued update() would paint only now, so this step makes sure that not even a delayed
        // repaint was asked for.
        QCoreApplication::processEvents();
        EXPECT_EQ(parent_paints.count, 0);
        EXPECT_EQ(control_paints.count, 0);

        s.changed(*control);
        EXPECT_EQ(parent_paints.count, 1);  // before any event is processed

        // The same picture again still repaints (more than once when it also
        // takes back its transparent colour).
        parent_paints.count = 0;
        // Hands the control its own bitmap. Apart from the transparent colour case, where the
        // setter repaints as well, no value differs, so the repaint comes from the last step of
        // SetBitMap.
        control->SetBitMap(control->BitMap());
        EXPECT_GE(parent_paints.count, 1);
    }

    // Without a parent there is nothing to repaint but the control.
    TQelBmp orphan;
    // Reaches Changed() with no parent widget, which must be checked for before repainting.
    orphan.SetBevel(TPanelBevel::bvNone);
    EXPECT_EQ(orphan.Bevel(), TPanelBevel::bvNone);
}

TEST(TQelBmp, AClickInsideRaisesOnClick) {
    QWidget parent;
    parent.resize(60, 60);
    auto* control = new TQelBmp(&parent);
    QObject* sender = nullptr;
    int clicks = 0;
    control->SetOnClick([&](QObject* s) {
        sender = s;
        ++clicks;
    });
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // The control has no picture here: a click depends on its 30 by 30 rectangle and not on what
    // is drawn.
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, control);
    // Released outside the control: no click.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(5, 5));
    // Outside the control's 30 by 30 but still inside the 60 by 60 parent. The press alone must
    // not raise the event.
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(45, 45));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
