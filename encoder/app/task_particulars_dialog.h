#pragma once

// The dialog that shows one job and edits its bit rate.

#include <cstdint>

#include "encoder/core/job_table.h"
#include "platform/ddx/exchange_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace sornavi {

// "Task Particulars..." (dialog template 133): shows one job's source and
// edits its bit rate. After OK, bit_rate() is the job's new bit rate.
//
// The two ID3 fields are disabled for good: their texts start empty and
// nothing reads them, so no tag ever reaches the encoder or the output.
//
// Every control with an identifier can be reached by it: control(id), whose
// objectName is the identifier in decimal ("1005").
class TaskParticularsDialog : public platform::ExchangeDialog {
    Q_OBJECT
  public:
    enum ControlId : int {
        kOk = 1,             // QPushButton "OK", default button
        kCancel = 2,         // QPushButton "Cancel"
        kBitRate = 1005,     // QLineEdit, digits only
        kSourceFile = 1010,  // QLabel: the job's source path
        kId3Name = 1012,     // QLineEdit, digits only, disabled
        kId3Author = 1013,   // QLineEdit, digits only, disabled
    };

    explicit TaskParticularsDialog(const Job& job, QWidget* parent = nullptr);

    std::uint32_t bit_rate() const { return bit_rate_; }

    QWidget* control(int id) const;
    QPushButton* ok_button() const;
    QPushButton* cancel_button() const;
    QLineEdit* bit_rate_field() const;
    QLabel* source_file_label() const;
    QLineEdit* id3_name_field() const;
    QLineEdit* id3_author_field() const;

  protected:
    void init_dialog() override;
    void do_data_exchange(platform::DataExchange& dx) override;

  private:
    QString source_path_;
    std::uint32_t bit_rate_;
    QString id3_name_;
    QString id3_author_;
};

}  // namespace sornavi
