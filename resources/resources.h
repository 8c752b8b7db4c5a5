// The console's resource module: dialog templates 100 and 102, string 101, icon 128.
#pragma once

#include "platform/resource_types.h"

namespace resources {
const platform::ResourceModule& ConsoleResources();
}
