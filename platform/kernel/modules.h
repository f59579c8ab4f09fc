// Module instances: programs' tasks and loaded libraries.
#pragma once

#include <windows.h>
#include <win16/image.h>

namespace win16 {

// An instance for one run of a program; its resources come from
// image->resources.
HINSTANCE NewTask(const Win16Module *image);
void EndTask(HINSTANCE hinst);
// The image of a task or a loaded library; nullptr for anything else.
const Win16Module *ImageOf(HINSTANCE hinst);

}  // namespace win16
