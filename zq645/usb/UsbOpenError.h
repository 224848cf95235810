// Why an open failed, in words the user can act on.
#ifndef ZQ645_USB_OPEN_ERROR_H
#define ZQ645_USB_OPEN_ERROR_H

namespace zq645usb {

inline constexpr char kNoPermissionText[] = "无权限访问设备，请安装 udev 规则（见 README）";
inline constexpr char kInterfaceBusyText[] = "设备接口被占用（内核驱动或其他程序）";

// The text for a libusb error the user can fix, or null.
const char *OpenErrorText(int libusbError);

}  // namespace zq645usb

#endif
