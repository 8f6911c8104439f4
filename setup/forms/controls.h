#pragma once

// The toolkit's controls as the wizard uses them, on Qt widgets: forms that
// own their components in creation order and number them with Tags, bitmap
// buttons, panels with a bevel, centred pictures and a gauge.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include "setup/visuals/colors.h"

namespace tunersetup {

// The colour type and values the controls share with the visuals.
using visuals::clBlack;
using visuals::clWhite;
using visuals::ColorToRGB;
using visuals::TColor;

// The colours the wizard's forms name (red lowest).
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clTeal = 0x808000;
constexpr TColor clSilver = 0xC0C0C0;

QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

// The number a component carries (0 when none was given).
int Tag(const QObject* Component);
void SetTag(QObject* Component, int Value);

// A form: a dialog that owns its components and lists them in the order they
// were created, whatever widget they sit on.
class TForm : public QDialog {
    Q_OBJECT
  public:
    explicit TForm(QWidget* AOwner);

    int Tag() const { return tunersetup::Tag(this); }
    void SetTag(int Value) { tunersetup::SetTag(this, Value); }

    const QList<QObject*>& Components() const { return FComponents; }
    // Registers a component under a name, in creation order.
    template <class T>
    T* Own(T* Component, const char* Name, int ATag = 0) {
        Component->setObjectName(QString::fromLatin1(Name));
        if (ATag) tunersetup::SetTag(Component, ATag);
        FComponents.append(Component);
        return Component;
    }

  private:
    QList<QObject*> FComponents;
};

// A push button with a glyph on its left or right. A glyph of two states
// holds the normal picture on its left half and the disabled one on its
// right. The glyph's bottom-left pixel colour is transparent.
class TBitBtn : public QPushButton {
    Q_OBJECT
  public:
    enum class TButtonLayout { blGlyphLeft, blGlyphRight };
    explicit TBitBtn(QWidget* AParent);
    void SetGlyph(const QImage& Glyph, int NumGlyphs = 1);
    void SetLayout(TButtonLayout Value);
    TButtonLayout Layout() const { return FLayout; }
    QString Caption() const { return text(); }
    void SetCaption(const QString& Value) { setText(Value); }

  private:
    TButtonLayout FLayout = TButtonLayout::blGlyphLeft;
};

// A picture shown unscaled and centred in the control (what does not fit is
// cut off).
class TImage : public QWidget {
    Q_OBJECT
  public:
    explicit TImage(QWidget* AParent);
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& Value);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage FPicture;
};

// A panel filled with its colour inside a lowered bevel.
class TPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TPanel(QWidget* AParent);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    // The area inside the bevel, where a child aligned to the client goes.
    QRect ClientRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TColor FColor = clSilver;
    int FBevelWidth = 1;
};

// A horizontal bar that fills from the left as Progress goes from MinValue to
// MaxValue, with the percentage written across it.
class TGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TGauge(QWidget* AParent);
    int MinValue() const { return FMinValue; }
    void SetMinValue(int Value);
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int Value);
    int Progress() const { return FProgress; }
    void SetProgress(int Value);
    void AddProgress(int Value) { SetProgress(FProgress + Value); }
    // 0 to 100; 0 while the range is empty.
    int PercentDone() const;
    TColor ForeColor() const { return FForeColor; }
    void SetForeColor(TColor Value);
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor Value);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int FMinValue = 0;
    int FMaxValue = 100;
    int FProgress = 0;
    TColor FForeColor = clBlack;
    TColor FBackColor = clWhite;
};

}  // namespace tunersetup
