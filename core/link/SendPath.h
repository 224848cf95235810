// The one send step of both front ends: a write through the taps, counted,
// traced and, with the check on, handed to the loopback check first.
#pragma once

#include <cstdint>

#include "LinkTaps.h"
#include "TracedTransfer.h"
#include "zq645.h"

// random: the bytes are a random packet (the check lines such packets up by
// their first byte). `length` holds the bytes sent on return.
TracedResult SendPacket(LinkTaps &taps, ZQ645_HANDLE channel, int32_t endpoint, const void *bytes,
                        uint32_t *length, bool random);
