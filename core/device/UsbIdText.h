// The "VVVV:PPPP" form of a USB id pair that --usb-id takes, for the window
// and the command line alike.
#pragma once

#include <cstdint>

// True when `text` is one to four hex digits, a colon, one to four hex digits.
bool ReadUsbIdText(const char *text, uint16_t &vendor, uint16_t &product);
