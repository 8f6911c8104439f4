/*
 * Gives a form its texts by number: each component's Tag plus Offset picks its caption, 1000
 * further on its hint, and SetCaption finds the setter that fits the kind.
 */
#include "setup/wizard/load_captions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include "setup/engine/strings.h"
#include "setup/forms/application.h"

namespace tunersetup {

namespace {

// Sets the caption when the component is of a kind that shows one.
void SetCaption(QObject* Component, const QString& Text) {
    if (auto* label = qobject_cast<QLabel*>(Component)) {
        label->setText(Text);
    } else if (auto* group = qobject_cast<QGroupBox*>(Component)) {
        group->setTitle(Text);
    } else if (qobject_cast<QCheckBox*>(Component) || qobject_cast<QRadioButton*>(Component) ||
               qobject_cast<TBitBtn*>(Component)) {
        // The cast from QObject holds because all three kinds tested derive from QAbstractButton.
        static_cast<QAbstractButton*>(Component)->setText(Text);
    }
}

}  // namespace

void LoadCaptions(TForm& Form, int Offset) {
    const QString caption = LoadStr(Form.Tag() + Offset);
    Form.setWindowTitle(caption);
    // inherits compares the class name as text, so a renamed class or namespace would silently
    // stop matching.
    if (Form.inherits("tunersetup::TMainForm")) Application().SetTitle(caption);
    for (QObject* component : Form.Components()) {
        const int tag = Tag(component);
        if (tag < 1000) continue;
        const QString text = LoadStr(tag + Offset);
        if (!text.isEmpty()) SetCaption(component, text);
        // With Offset 0, tag 1001 takes its caption from string 1001 and its hint from string
        // 2001.
        const QString hint = LoadStr(tag + Offset + 1000);
        if (!hint.isEmpty()) {
            if (auto* widget = qobject_cast<QWidget*>(component)) widget->setToolTip(hint);
        }
    }
}

}  // namespace tunersetup
