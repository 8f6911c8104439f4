#include "encoder/app/resources.h"

#include <QDir>

// The pictures are compiled into a static library, whose resources are only
// registered when asked for by name.
static void init_sornavi_resources() {
    Q_INIT_RESOURCE(sornavi);
}

namespace sornavi {

namespace {
void ensure_resources() {
    static const bool once = (init_sornavi_resources(), true);
    (void)once;
}
}  // namespace

QIcon app_icon() {
    ensure_resources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/sornavi/pictures/icon_32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/sornavi/pictures/icon_16.png"), QSize(16, 16));
    return icon;
}

QPixmap picture_bitmap() {
    ensure_resources();
    return QPixmap(QStringLiteral(":/sornavi/pictures/bitmap_132.png"));
}

}  // namespace sornavi
