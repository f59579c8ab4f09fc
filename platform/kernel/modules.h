// Module instances: programs' tasks and loaded libraries.
#pragma once

#include <windows.h>
#include <win16/image.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win16 {

// An instance for one run of a program; its resources come from
// image->resources.
HINSTANCE NewTask(const Win16Module *image);
void EndTask(HINSTANCE hinst);
// The image of a task or a loaded library; nullptr for anything else.
const Win16Module *ImageOf(HINSTANCE hinst);

// Whether a file of `size` bytes is a module of ours that the dynamic
// loader may map (modules_check.cpp); `read(offset, buffer, n)` reads
// exactly n bytes of it or fails. A module's name and export table come
// from the file; `why` says, for a user, why a file is none.
struct ModuleFileCheck {
    struct Export {
        WORD ordinal = 0;
        std::string name;
    };
    bool ok = false;
    bool elf = false;  // an ELF file at least: one meant to be loaded
    std::string why;
    std::string name;
    std::vector<Export> exports;
};
ModuleFileCheck CheckModuleFile(uint64_t size, const std::function<bool(uint64_t, void *, size_t)> &read);

}  // namespace win16
