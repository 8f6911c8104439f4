/*
 * Edits a private copy of the batch settings, values_, in a fixed-size dialog. The constructor
 * creates and places the controls, and init_dialog then fills the combos and selects the current
 * entries. Text fields travel through do_data_exchange, whereas combo indices are stored by accept
 * just before the base class takes over. The accessors find controls by their decimal object
 * names.
 */
#include "encoder/app/settings_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "encoder/app/message_box.h"
#include "encoder/core/texts.h"
#include "platform/dialogunits/dialog_units.h"

namespace sornavi {

namespace {
constexpr char kCaption[] = "sorNavi's Settings";
constexpr char kAcceptText[] = "ACCEPT";
constexpr char kBitRateLabel[] = "Default BitRate:";
constexpr char kExtensionLabel[] = "Default Extension:";
constexpr char kLevelLabel[] = "Compression Level:";
constexpr char kModeLabel[] = "LAME MODE:";
constexpr char kPriorityLabel[] = "THREAD PRIORITY:";
// In index order: the index is what the batch run uses.
constexpr const char* kModeTexts[] = {"STEREO", "JOINT STEREO", "DUAL CHANNEL", "MONO"};
// The position is the stored value, NORMAL being 3, so reordering or inserting entries changes
// what existing settings mean.
constexpr const char* kPriorityTexts[] = {"IDLE",   "LOWEST",       "BELOW NORMAL",
                                          "NORMAL", "ABOVE NORMAL", "HIGHEST"};

// A drop-down combo's template height is that of its dropped list; the
// closed combo takes the height its font needs, about 13 dialog units, and
// the list shows as many 8-unit entries as fit below it.
void place_combo(const platform::DialogUnits& du, QComboBox* combo, const platform::DuRect& r) {
    const QRect px = du.to_px(r);
    combo->setGeometry(px.x(), px.y(), px.width(), combo->sizeHint().height());
    // The mode list, 51 units high, gives (51 - 13) / 8 = 4 rows, enough for its four entries. The
    // priority list, 59 high, gives 5 rows for six entries and has to scroll. The lower bound
    // keeps one row for very small heights.
    combo->setMaxVisibleItems(std::max(1, (r.h - 13) / 8));
}

QComboBox* make_combo(QWidget* parent, int id) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::number(id));
    combo->setEditable(true);
    // Without this, pressing Enter on typed text would add it as a new entry, with an index beyond
    // the fixed texts.
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}
}  // namespace

SettingsDialog::SettingsDialog(const BatchSettings& settings, QWidget* parent)
    : ExchangeDialog(message_look(), parent), values_(settings) {
    const auto& du = platform::DialogUnits::standard();
    frame_dialog(this, kCaption, 121, 140);

    // Created in template order, which is also the tab order.
    auto* accept_button = new QPushButton(QString::fromUtf8(kAcceptText), this);
    accept_button->setObjectName(QString::number(kAccept));
    accept_button->setDefault(true);
    du.place(accept_button, {7, 102, 105, 14});
    connect(accept_button, &QPushButton::clicked, this, &SettingsDialog::accept);

    auto* cancel_button = new QPushButton(QString::fromUtf8(kCancelText), this);
    cancel_button->setObjectName(QString::number(kCancel));
    du.place(cancel_button, {64, 119, 50, 14});
    connect(cancel_button, &QPushButton::clicked, this, &SettingsDialog::reject);

    // Labels get no object name, so control() can't find them.
    auto label = [&](const char* text, const platform::DuRect& r) {
        du.place(new QLabel(QString::fromUtf8(text), this), r);
    };
    auto field = [&](int id, const platform::DuRect& r) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(id));
        du.place(edit, r);
    };
    label(kBitRateLabel, {7, 8, 52, 9});
    field(kDefaultBitRate, {83, 7, 31, 12});
    label(kExtensionLabel, {7, 22, 60, 9});
    field(kExtension, {83, 20, 31, 12});
    label(kLevelLabel, {7, 35, 68, 9});
    field(kCompressionLevel, {83, 33, 31, 12});
    label(kModeLabel, {7, 49, 47, 9});
    place_combo(du, make_combo(this, kMode), {55, 48, 59, 51});
    label(kPriorityLabel, {7, 63, 83, 9});
    place_combo(du, make_combo(this, kPriority), {7, 74, 107, 59});

    accept_button->setFocus();
}

// Combos are not part of do_data_exchange, so they are filled here. Entries must exist before an
// index can be selected, and they are appended, so a second run on the same dialog would duplicate
// them.
void SettingsDialog::init_dialog() {
    ExchangeDialog::init_dialog();
    QComboBox* mode = mode_combo();
    for (const char* text : kModeTexts) mode->addItem(QString::fromUtf8(text));
    mode->setCurrentIndex(values_.mode_index);
    QComboBox* priority = priority_combo();
    for (const char* text : kPriorityTexts) priority->addItem(QString::fromUtf8(text));
    priority->setCurrentIndex(values_.priority_index);
}

// Keep each check chained to its own field and member. The compression level has no check here.
void SettingsDialog::do_data_exchange(platform::DataExchange& dx) {
    dx.text(bit_rate_field(), values_.default_bit_rate)
        .min_max(values_.default_bit_rate, kMinBitRate, kMaxBitRate);
    dx.text(extension_field(), values_.output_extension)
        .max_chars(values_.output_extension, kMaxExtensionChars);
    dx.text(compression_level_field(), values_.compression_level);
}

int SettingsDialog::selected_index(const QComboBox* combo) {
    const int index = combo->currentIndex();
    // Editing the text does not by itself move the current index. With MONO selected and an X
    // typed after it, the index is still 3 but the text is MONOX, so the result is -1.
    if (index < 0 || combo->currentText() != combo->itemText(index)) return -1;
    return index;
}

void SettingsDialog::accept() {
    // A combo without a selection keeps its index (see the class comment).
    if (const int mode = selected_index(mode_combo()); mode >= 0) values_.mode_index = mode;
    if (const int priority = selected_index(priority_combo()); priority >= 0)
        values_.priority_index = priority;
    // The indices are stored before the base class checks the fields, so they stay in values_ even
    // if a field is refused and the dialog remains open.
    ExchangeDialog::accept();
}

QWidget* SettingsDialog::control(int id) const {
    // Searching direct children alone skips the inner widgets of the combos. An unknown id gives
    // null, which the casts in the accessors below pass on.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}
QPushButton* SettingsDialog::accept_button() const {
    return qobject_cast<QPushButton*>(control(kAccept));
}
QPushButton* SettingsDialog::cancel_button() const {
    return qobject_cast<QPushButton*>(control(kCancel));
}
QLineEdit* SettingsDialog::bit_rate_field() const {
    return qobject_cast<QLineEdit*>(control(kDefaultBitRate));
}
QLineEdit* SettingsDialog::extension_field() const {
    return qobject_cast<QLineEdit*>(control(kExtension));
}
QLineEdit* SettingsDialog::compression_level_field() const {
    return qobject_cast<QLineEdit*>(control(kCompressionLevel));
}
QComboBox* SettingsDialog::mode_combo() const {
    return qobject_cast<QComboBox*>(control(kMode));
}
QComboBox* SettingsDialog::priority_combo() const {
    return qobject_cast<QComboBox*>(control(kPriority));
}

}  // namespace sornavi
