#pragma once

// A dialog whose fields are exchanged with values, refused input keeping it
// open.

#include <QDialog>

#include "platform/ddx/data_exchange.h"

namespace platform {

// A modal dialog whose fields are bound to values through DataExchange.
// When the dialog is first shown its values go into the fields
// (init_dialog); OK (accept) reads and checks every field and ends the
// dialog only when all are valid, so a refusal keeps it open. Cancel,
// Escape and Close end it without reading anything.
class ExchangeDialog : public QDialog {
    Q_OBJECT
  public:
    // refusal_box: the look of the program's message boxes for refusals.
    ExchangeDialog(MessageRequest refusal_box, QWidget* parent = nullptr);

    // Moves the values into the fields (false) or reads and checks the fields
    // into the values (true). Returns false after a refusal.
    bool update_data(bool save_and_validate);

    // Runs init_dialog once; showing the dialog does it at the latest.
    void initialise();

  public slots:
    void accept() override;

  protected:
    virtual void do_data_exchange(DataExchange& dx) = 0;
    // Loads the fields; override to fill further controls after that.
    virtual void init_dialog();
    void showEvent(QShowEvent* event) override;

  private:
    MessageRequest refusal_box_;
    bool initialised_ = false;
};

}  // namespace platform
