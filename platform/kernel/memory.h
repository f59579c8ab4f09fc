// Memory services other areas of the layer use.
#pragma once

#include <windows.h>

namespace win16 {

// The clipboard marks the blocks it owns; LiveCount(Live::GlobalBlocks)
// leaves them out, since they are not leaks.
void SetClipboardHeld(HGLOBAL h, bool held);

}  // namespace win16
