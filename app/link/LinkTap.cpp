#include "LinkTap.h"

LinkTaps g_link;
