#pragma once

// Typed message boxes, as the setup program's forms ask their questions.

#include <QString>

#include "platform/prompter/prompter.h"

class QWidget;

namespace tunersetup {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbYesNo, mbOKCancel };

// A typed message box, captioned with the application's title, through the
// program's prompter.
platform::MessageResult MessageDlg(QWidget* Parent, const QString& Msg, TMsgDlgType DlgType,
                                   TMsgDlgButtons Buttons);

}  // namespace tunersetup
