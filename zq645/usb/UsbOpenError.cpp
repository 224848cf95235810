#include "UsbOpenError.h"

#include <libusb-1.0/libusb.h>

namespace zq645usb {

const char *OpenErrorText(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS:
        return kNoPermissionText;
    case LIBUSB_ERROR_BUSY:
        return kInterfaceBusyText;
    default:
        return nullptr;
    }
}

}  // namespace zq645usb
