// The headless backend: the desktop nobody looks at. Tests observe the
// layer's own state through the harness, and act through the input queue,
// so there is nothing to show and nothing to read here.
#include "user/backend.h"

namespace win16 {

namespace {
class HeadlessBackend final : public Backend {};
}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace win16
