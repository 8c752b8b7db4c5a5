#include "station_window/board_runner.h"
