// Icons loaded from the program's resources. Private to the platform layer.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "win_types/win_types.h"

struct IconData {
  QIcon icon;
};

namespace platform {
// The icon drawn at size x size pixels; a null pixmap for no icon.
QPixmap IconPixmap(HICON icon, int size);
}
