/*
 * Turns an icon handle into a pixmap, accepting null handles.
 */
#include "platform/icon.h"

namespace platform {

QPixmap IconPixmap(HICON icon, int size) { return icon ? icon->icon.pixmap(size, size) : QPixmap(); }

}  // namespace platform
