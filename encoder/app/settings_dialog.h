#pragma once

// The settings dialog, which edits the batch settings of the next run.

#include <cstdint>

#include "encoder/core/batch_settings.h"
#include "platform/ddx/exchange_dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace sornavi {

// "sorNavi's Settings" (dialog template 129): edits a copy of the batch
// settings. After OK, values() holds what the main window takes over; after
// Cancel it is of no interest.
//
// Every control can be reached by its identifier: control(id), whose
// objectName is the identifier in decimal ("1005").
//
// The combos have an edit part, as in the template, but what is typed there
// is never read: a combo whose text is not one of its entries has no
// selection, and a combo without a selection keeps the index the dialog was
// given, so the encoder only ever receives a mode it knows.
class SettingsDialog : public platform::ExchangeDialog {
    Q_OBJECT
  public:
    enum ControlId : int {
        kAccept = 1,               // QPushButton "ACCEPT", default button
        kCancel = 2,               // QPushButton "Cancel"
        kDefaultBitRate = 1005,    // QLineEdit
        kExtension = 1006,         // QLineEdit, at most 4 characters
        kCompressionLevel = 1007,  // QLineEdit
        kMode = 1013,              // QComboBox "LAME MODE", editable
        kPriority = 1015,          // QComboBox "THREAD PRIORITY", editable
    };

    explicit SettingsDialog(const BatchSettings& settings, QWidget* parent = nullptr);

    const BatchSettings& values() const { return values_; }

    QWidget* control(int id) const;
    QPushButton* accept_button() const;
    QPushButton* cancel_button() const;
    QLineEdit* bit_rate_field() const;
    QLineEdit* extension_field() const;
    QLineEdit* compression_level_field() const;
    QComboBox* mode_combo() const;
    QComboBox* priority_combo() const;

    // The entry the combo shows, or -1 when its text is not that entry's
    // (typed text) or nothing is selected.
    static int selected_index(const QComboBox* combo);

  public slots:
    void accept() override;

  protected:
    void init_dialog() override;
    void do_data_exchange(platform::DataExchange& dx) override;

  private:
    BatchSettings values_;
};

}  // namespace sornavi
