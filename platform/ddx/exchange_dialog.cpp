/*
 * Each update_data call runs one exchange pass, loading or saving; showing the dialog triggers the
 * first load, and accept closes only after a save pass without a failure.
 */
#include "platform/ddx/exchange_dialog.h"

namespace platform {

ExchangeDialog::ExchangeDialog(MessageRequest refusal_box, QWidget* parent)
    : QDialog(parent), refusal_box_(std::move(refusal_box)) {}

bool ExchangeDialog::update_data(bool save_and_validate) {
    DataExchange dx(
        this, save_and_validate ? DataExchange::Direction::Save : DataExchange::Direction::Load,
        refusal_box_);
    do_data_exchange(dx);
    return !dx.failed();
}

void ExchangeDialog::initialise() {
    if (initialised_) return;
    // Set before init_dialog runs, so an override that calls initialise again cannot recurse.
    initialised_ = true;
    init_dialog();
}

void ExchangeDialog::init_dialog() {
    update_data(false);
}

void ExchangeDialog::accept() {
    if (update_data(true)) QDialog::accept();
}

void ExchangeDialog::showEvent(QShowEvent* event) {
    initialise();
    QDialog::showEvent(event);
}

}  // namespace platform
