/*
 * Asks for a folder in a small fixed-size dialog that starts from a preset. The constructor lays
 * out the controls and names the ones the accessors look up later, while do_data_exchange ties the
 * edit field to folder_. The next button goes through accept and so through the length check;
 * Cancel goes to reject, which leaves folder_ alone.
 */
#include "encoder/app/quick_setup_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "encoder/app/message_box.h"
#include "platform/dialogunits/dialog_units.h"

namespace sornavi {

namespace {
constexpr char kCaption[] = "Sornavi Quik Setup";
constexpr char kNextText[] = "NEXT >";
constexpr char kCancelText[] = "Cancel";
constexpr char kFolderLabel[] = "Install to path:";
constexpr char kChooseText[] = "Choose a directory for the Sornavi Installation...";

// The decimal id serves as object name; constructor and accessors must both use it, or findChild
// returns null.
QString id_name(int id) {
    return QString::number(id);
}
}  // namespace

QuickSetupDialog::QuickSetupDialog(const QString& preset_folder, QWidget* parent)
    : platform::ExchangeDialog(message_look(), parent), folder_(preset_folder) {
    const auto& du = platform::DialogUnits::standard();
    frame_dialog(this, kCaption, 186, 95);

    // Template order, which is also the tab order.
    auto* next = new QPushButton(QString::fromUtf8(kNextText), this);
    next->setObjectName(id_name(kNext));
    next->setDefault(true);
    du.place(next, {129, 74, 50, 14});
    connect(next, &QPushButton::clicked, this, &QuickSetupDialog::accept);

    auto* cancel = new QPushButton(QString::fromUtf8(kCancelText), this);
    cancel->setObjectName(id_name(kCancel));
    du.place(cancel, {7, 74, 50, 14});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* field = new QLineEdit(this);
    field->setObjectName(id_name(kFolder));
    du.place(field, {7, 48, 172, 11});

    auto* label = new QLabel(QString::fromUtf8(kFolderLabel), this);
    du.place(label, {7, 38, 91, 9});

    auto* choose = new QLabel(QString::fromUtf8(kChooseText), this);
    choose->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    choose->setWordWrap(true);
    choose->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    du.place(choose, {7, 7, 172, 24});

    // The field is created third and so comes third in the tab order; it needs the focus set
    // explicitly for typing to land there at once.
    field->setFocus();
}

QPushButton* QuickSetupDialog::next_button() const {
    return findChild<QPushButton*>(id_name(kNext));
}

QPushButton* QuickSetupDialog::cancel_button() const {
    return findChild<QPushButton*>(id_name(kCancel));
}

QLineEdit* QuickSetupDialog::folder_field() const {
    return findChild<QLineEdit*>(id_name(kFolder));
}

// Connects the field and folder_ in both directions: the preset is shown at the start, and the
// typed text is stored on accept.
void QuickSetupDialog::do_data_exchange(platform::DataExchange& dx) {
    dx.text(folder_field(), folder_).max_chars(folder_, kMaxFolderChars);
}

}  // namespace sornavi
