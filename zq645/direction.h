// Which way a transfer moves data, seen from the host as on the bus: Out is
// a write, In a read. One type for the front and both backends.
#pragma once

namespace zq645 {

enum class Direction { Out, In };

}  // namespace zq645
