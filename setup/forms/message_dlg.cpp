/*
 * Shows a message box through the platform's prompter, captioned with the application's title. Two
 * switches translate the dialog type and the button set into the prompter's own values, and the
 * prompter's answer goes back to the caller unchanged.
 */
#include "setup/forms/message_dlg.h"

#include "setup/forms/application.h"

namespace tunersetup {

namespace {

platform::MessageIcon IconOf(TMsgDlgType DlgType) {
    switch (DlgType) {
        case TMsgDlgType::mtWarning:
            return platform::MessageIcon::Warning;
        case TMsgDlgType::mtError:
            return platform::MessageIcon::Error;
        case TMsgDlgType::mtInformation:
            return platform::MessageIcon::Information;
        case TMsgDlgType::mtConfirmation:
            return platform::MessageIcon::Question;
    }
    // Reached only by a value that no case names. With no default label, a compiler can warn when
    // an enumerator is added but not handled.
    return platform::MessageIcon::None;
}

platform::MessageButtons ButtonsOf(TMsgDlgButtons Buttons) {
    switch (Buttons) {
        case TMsgDlgButtons::mbOK:
            return platform::MessageButtons::Ok;
        case TMsgDlgButtons::mbYesNo:
            return platform::MessageButtons::YesNo;
        case TMsgDlgButtons::mbOKCancel:
            return platform::MessageButtons::OkCancel;
    }
    // An unnamed value still gets a box with one button to close it.
    return platform::MessageButtons::Ok;
}

}  // namespace

platform::MessageResult MessageDlg(QWidget* Parent, const QString& Msg, TMsgDlgType DlgType,
                                   TMsgDlgButtons Buttons) {
    return platform::prompter().message(
        Parent, {Application().Title(), Msg, IconOf(DlgType), ButtonsOf(Buttons)});
}

}  // namespace tunersetup
