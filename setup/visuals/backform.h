#pragma once

// The program's main form: the backdrop behind the wizard, which starts the
// setup.

#include <QTimer>
#include <QWidget>
#include <functional>

#include "setup/visuals/backdrop.h"

namespace tunersetup::visuals {

// The program's main form: a borderless, maximised gradient behind the wizard.
// About 100 ms after it is first shown it runs the setup once and closes, which
// ends the program.
class TBackForm : public QWidget {
    Q_OBJECT
  public:
    using TSetupEvent = std::function<void()>;

    explicit TBackForm(QWidget* parent = nullptr);

    TBackDrop* BackDrop1;
    QTimer* Timer1;

    // What the timer runs: the program sets it to RunSetup.
    const TSetupEvent& OnRunSetup() const { return FOnRunSetup; }
    void SetOnRunSetup(TSetupEvent Value) { FOnRunSetup = std::move(Value); }

    void FormShow();
    void Timer1Timer();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool FFirstShow = true;  // so the setup starts once, however often the form is shown
    TSetupEvent FOnRunSetup;
};

}  // namespace tunersetup::visuals
