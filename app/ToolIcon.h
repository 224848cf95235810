// Icon 128: the tool's icon, for its windows.
#pragma once

#include <QIcon>

QIcon ToolIcon();
