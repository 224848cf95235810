// The window's link taps: what its two workers report about the link, read by
// the link window.
#pragma once

#include "LinkTaps.h"

extern LinkTaps g_link;
