#pragma once

// The clickable picture of the main window.

#include <QLabel>
#include <QMouseEvent>

namespace sornavi {

// A static picture that tells when it is clicked.
class PictureControl : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit clicked();
        QLabel::mouseReleaseEvent(event);
    }
};

}  // namespace sornavi
