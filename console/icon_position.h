// Where a minimised window draws its icon: centred, rounding as the
// window system does ((client - icon + 1) / 2, truncated toward zero).
#pragma once

constexpr int CenteredIconOffset(int clientExtent, int iconExtent) { return (clientExtent - iconExtent + 1) / 2; }
