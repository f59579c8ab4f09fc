// The session's beeps, heard from the layer: a module signals a failure by
// beeping while it converts.
#pragma once

#include <cstddef>

// Beeps made in the current session so far.
size_t SessionBeeps();
