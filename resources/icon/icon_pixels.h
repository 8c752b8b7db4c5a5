// Icon 128's images, generated at build time by draw_icon.
#pragma once

#include <cstddef>

#include "platform/resource_types.h"

namespace resources {
extern const platform::IconImage kMainIconImages[];
extern const std::size_t kMainIconImageCount;
}  // namespace resources
