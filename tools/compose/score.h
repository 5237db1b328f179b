// The song: eleven patterns of sixteen tracks and the order table.
#pragma once

#include "xm_file.h"

XmModule compose_song();
