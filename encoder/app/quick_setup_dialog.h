#pragma once

// The quick setup dialog that asks where Sornavi is to be installed.

#include <QString>

#include "platform/ddx/exchange_dialog.h"

class QLineEdit;
class QPushButton;

namespace sornavi {

// The quick setup (dialog template 135): asks for the installation folder.
// Ends accepted with "NEXT >" once the folder passes its check (at most 128
// characters); folder() is then the text of the field.
class QuickSetupDialog : public platform::ExchangeDialog {
    Q_OBJECT
  public:
    enum ControlId : int {
        kNext = 1,       // QPushButton "NEXT >", default button
        kCancel = 2,     // QPushButton "Cancel"
        kFolder = 1014,  // QLineEdit, the folder
    };
    static constexpr int kMaxFolderChars = 128;

    explicit QuickSetupDialog(const QString& preset_folder, QWidget* parent = nullptr);

    QString folder() const { return folder_; }

    QPushButton* next_button() const;
    QPushButton* cancel_button() const;
    QLineEdit* folder_field() const;

  protected:
    void do_data_exchange(platform::DataExchange& dx) override;

  private:
    QString folder_;
};

}  // namespace sornavi
