// Built without the X11 backend: its scenarios skip.
#include "driver.h"

namespace scen {

std::unique_ptr<Driver> MakeX11Driver() { return nullptr; }

}  // namespace scen
