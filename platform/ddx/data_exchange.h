#pragma once

// The dialog framework's data exchange: values into the fields of a dialog
// and back, checked.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "platform/ddx/rules.h"
#include "platform/prompter/prompter.h"

class QLineEdit;
class QWidget;

namespace platform {

// What a field may take while it is being edited, like an edit control's
// styles: at most `limit` characters (0: no limit) and digits only. Unlike
// QLineEdit::setMaxLength a limit never cuts a text that is already in the
// field: a longer text put there by the program stays whole, can be
// shortened, and is refused by DataExchange::max_chars when the dialog is
// accepted.
void limit_text(QLineEdit* field, int limit);
void digits_only(QLineEdit* field);

// One pass of data exchange between a dialog's fields and its values, in
// either direction. A dialog lists its fields once, in validation order:
//
//   void do_data_exchange(platform::DataExchange& dx) override {
//       dx.text(bit_rate_field, bit_rate).min_max(bit_rate, 64, 256);
//       dx.text(extension_field, extension).max_chars(extension, 4);
//   }
//
// Loading puts the values into the fields (and sets the fields' limits).
// Saving reads and checks each field in turn; the first refusal shows its
// message box, gives that field the focus with its text selected, and makes
// the rest of the pass do nothing. A value is written only from a field that
// was read successfully; the dialog takes nothing over unless the whole pass
// succeeded.
class DataExchange {
  public:
    enum class Direction { Load, Save };

    // refusal_box: the look of the program's message boxes (caption, icon,
    // buttons); its text is replaced by the refusal.
    DataExchange(QWidget* dialog, Direction direction, MessageRequest refusal_box);

    bool saving() const { return direction_ == Direction::Save; }
    bool failed() const { return failed_; }

    // Exchanges one field. The checks after it (min_max, max_chars) refer to
    // this field.
    DataExchange& text(QLineEdit* field, std::uint32_t& value);
    DataExchange& text(QLineEdit* field, QString& value);

    // Saving: refuses a value outside min..max with kDdxRangeUnsigned.
    DataExchange& min_max(std::uint32_t value, std::uint32_t min, std::uint32_t max);
    // Loading: the field takes no more than count characters. Saving:
    // refuses a longer text with kDdxMaxChars.
    DataExchange& max_chars(const QString& value, int count);

  private:
    void refuse(const QString& text);

    QWidget* dialog_;
    Direction direction_;
    MessageRequest refusal_box_;
    QLineEdit* last_field_ = nullptr;
    bool failed_ = false;
};

}  // namespace platform
