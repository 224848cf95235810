#include "OpenFailureText.h"

#include "zq645.h"

const char *OpenFailureText(int32_t reason)
{
    switch (reason) {
    case ZQ645_OPEN_NO_PERMISSION:
        return "无权限访问设备，请安装 udev 规则（见 README）";
    case ZQ645_OPEN_BUSY:
        return "设备接口被占用（内核驱动或其他程序）";
    default:
        return nullptr;
    }
}
