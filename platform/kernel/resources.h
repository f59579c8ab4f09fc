// Resources of module instances, for the other areas of the layer.
#pragma once

#include <windows.h>
#include <win16/image.h>

namespace win16 {

// The dialog template `name` (MAKEINTRESOURCE(id) or "#id") of an instance;
// nullptr when there is none.
const Win16Dialog *FindDialogTemplate(HINSTANCE hinst, LPCSTR name);
// The picture behind an icon handle; nullptr when it is no icon.
const Win16Icon *IconImage(HICON hicon);
// The instance's version resource; nullptr when it has none.
const Win16Version *FindVersion(HINSTANCE hinst);

}  // namespace win16
