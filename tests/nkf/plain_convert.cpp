// The conversion without its wide steps, built into the test program under
// a name of its own: what the module gives must match it byte for byte.
#include <windows.h>
#include <vekfilt.h>

#define VEKNKF_WIDE 0
#define CONVERT NkfConvertPlain
#include "../../filters/nkf/convert.cpp"
