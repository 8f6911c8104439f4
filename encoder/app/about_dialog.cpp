/*
 * Builds the fixed about box entirely in its constructor: an icon on the left, four text blocks in
 * a column beside it and one button below. Coordinates go through the shared DialogUnits object,
 * and Qt deletes the child widgets with the dialog.
 */
#include "encoder/app/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "encoder/app/message_box.h"
#include "encoder/app/resources.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"
#include "platform/dialogunits/dialog_units.h"

namespace sornavi {

namespace {
constexpr char kCaption[] = "About Sornavi";
constexpr char kRemark[] =
    "Brunkle chews your WAVE files into MP3s, one frame at a time. "
    "Please do not feed him anything else.";
constexpr char kCredit[] = "MP3 encoding by the LAME library.";
constexpr char kSourceNote[] =
    "The source of the LAME library comes with the lame source package of your Linux "
    "distribution.";
constexpr char kOk[] = "OK";
}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    const auto& du = platform::DialogUnits::standard();
    frame_dialog(this, kCaption, 235, 98);

    auto* icon = new QLabel(this);
    icon->setPixmap(app_icon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.place(icon, {11, 10, 21, 20});

    // Each text gets a fixed rectangle and wraps inside it, so a longer text needs a taller one
    // and everything below moved down. The remark runs from 23 to 41, and the credit starts at 43.
    auto add_text = [&](const QString& text, const platform::DuRect& r) {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        du.place(label, r);
    };
    add_text(format_text(kTitleFormat, {kVersionWord, kBuildNumber}), {40, 10, 188, 8});
    add_text(QString::fromUtf8(kRemark), {40, 23, 188, 18});
    add_text(QString::fromUtf8(kCredit), {40, 43, 188, 8});
    add_text(QString::fromUtf8(kSourceNote), {40, 54, 188, 18});

    auto* ok = new QPushButton(QString::fromUtf8(kOk), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    // The right edge, 178 + 50 = 228, lines up with that of the texts, 40 + 188.
    du.place(ok, {178, 77, 50, 14});
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

}  // namespace sornavi
