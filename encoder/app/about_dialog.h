#pragma once

// Sornavi's about box.

#include <QDialog>

namespace sornavi {

// The about box (dialog template 100). Nothing happens in it but closing.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace sornavi
