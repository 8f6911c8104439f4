/*
 * Shows one job's source path and lets the user edit its bit rate. The constructor copies what it
 * needs from the job and builds the controls, init_dialog() fills in the path, and
 * do_data_exchange() ties the edit fields to the members. The job itself is never written, so the
 * caller has to fetch the result through bit_rate(). The accessors find their controls by object
 * name, which ties them to the names given in the constructor.
 */
#include "encoder/app/task_particulars_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "encoder/app/message_box.h"
#include "encoder/app/settings_dialog.h"
#include "encoder/core/texts.h"
#include "platform/dialogunits/dialog_units.h"

namespace sornavi {

namespace {
constexpr char kCaption[] = "Task Particulars...";
constexpr char kSourceFileLabel[] = "Source File:";
constexpr char kSourceFilePlaceholder[] = "?";
constexpr char kBitRateLabel[] = "Target Bitrate:";
constexpr char kId3NameLabel[] = "ID3 Name:";
constexpr char kId3AuthorLabel[] = "ID3 Author:";
}  // namespace

// The job is read only during construction and no reference to it is kept, so the dialog does not
// depend on it afterwards.
TaskParticularsDialog::TaskParticularsDialog(const Job& job, QWidget* parent)
    : ExchangeDialog(message_look(), parent),
      source_path_(shown_path(job.source_path)),
      bit_rate_(job.bit_rate) {
    const auto& du = platform::DialogUnits::standard();
    frame_dialog(this, kCaption, 234, 92);

    // Created in template order, which is also the tab order.
    auto* ok = new QPushButton(QString::fromUtf8(kOkText), this);
    // control() searches for this name. Without it ok_button() would return null.
    ok->setObjectName(QString::number(kOk));
    ok->setDefault(true);
    du.place(ok, {64, 71, 163, 14});
    connect(ok, &QPushButton::clicked, this, &TaskParticularsDialog::accept);

    auto* cancel = new QPushButton(QString::fromUtf8(kCancelText), this);
    cancel->setObjectName(QString::number(kCancel));
    du.place(cancel, {7, 71, 50, 14});
    connect(cancel, &QPushButton::clicked, this, &TaskParticularsDialog::reject);

    // Returns the label so that a caller can name it. Only the source path label needs that, as
    // the captions are never looked up.
    auto label = [&](const char* text, const platform::DuRect& r, bool enabled = true) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setEnabled(enabled);
        du.place(l, r);
        return l;
    };
    auto field = [&](int id, const platform::DuRect& r, bool enabled = true) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(id));
        platform::digits_only(edit);
        edit->setEnabled(enabled);
        du.place(edit, r);
    };
    label(kSourceFileLabel, {7, 7, 41, 9});
    // The "?" stands only until init_dialog() puts the path in its place.
    label(kSourceFilePlaceholder, {59, 7, 168, 9})->setObjectName(QString::number(kSourceFile));
    label(kBitRateLabel, {7, 19, 46, 9});
    field(kBitRate, {55, 17, 40, 12});
    label(kId3NameLabel, {104, 19, 46, 9}, false);
    field(kId3Name, {152, 17, 75, 12}, false);
    label(kId3AuthorLabel, {104, 33, 46, 9}, false);
    field(kId3Author, {152, 31, 75, 12}, false);

    ok->setFocus();
}

void TaskParticularsDialog::init_dialog() {
    ExchangeDialog::init_dialog();
    QLabel* source = source_file_label();
    // File names may hold markup; they are shown as they are.
    source->setTextFormat(Qt::PlainText);
    source->setText(source_path_);
    source->setToolTip(source_path_);  // a long path is cut short in the label
}

void TaskParticularsDialog::do_data_exchange(platform::DataExchange& dx) {
    // The same binding serves both directions: it shows the job's rate at the start and takes the
    // edited one back on OK. The range check follows the text because it works on the value that
    // the text step has just read.
    dx.text(bit_rate_field(), bit_rate_).min_max(bit_rate_, kMinBitRate, kMaxBitRate);
    dx.text(id3_name_field(), id3_name_);
    dx.text(id3_author_field(), id3_author_);
}

QWidget* TaskParticularsDialog::control(int id) const {
    // Gives null for an identifier that no direct child carries, such as 1006.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}
QPushButton* TaskParticularsDialog::ok_button() const {
    // qobject_cast passes a null on and also gives null for a control of another class. This holds
    // for the accessors below too.
    return qobject_cast<QPushButton*>(control(kOk));
}
QPushButton* TaskParticularsDialog::cancel_button() const {
    return qobject_cast<QPushButton*>(control(kCancel));
}
QLineEdit* TaskParticularsDialog::bit_rate_field() const {
    return qobject_cast<QLineEdit*>(control(kBitRate));
}
QLabel* TaskParticularsDialog::source_file_label() const {
    return qobject_cast<QLabel*>(control(kSourceFile));
}
QLineEdit* TaskParticularsDialog::id3_name_field() const {
    return qobject_cast<QLineEdit*>(control(kId3Name));
}
QLineEdit* TaskParticularsDialog::id3_author_field() const {
    return qobject_cast<QLineEdit*>(control(kId3Author));
}

}  // namespace sornavi
