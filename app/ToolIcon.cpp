#include "ToolIcon.h"

// The icon lives in a static library, whose resources the linker keeps only
// when something names them.
static void LoadResources()
{
    Q_INIT_RESOURCE(ZQ640DebugTool);
}

QIcon ToolIcon()
{
    LoadResources();
    return QIcon(QStringLiteral(":/ZQ640DebugTool.png"));
}
