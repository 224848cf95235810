// Lets the front count each public call while the simulated bus is in use.
#pragma once

#include "zq645_sim.h"

namespace zq645sim {
void CountCall(zq645_sim_op op);
}
