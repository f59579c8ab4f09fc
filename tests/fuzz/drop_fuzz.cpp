// The drop path's reading and joining on files of any contents and size:
// the joined text is each file's text (up to its first NUL) in order, and
// nothing is left behind.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "blocks.h"
#include "fuzz_support.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnsureSession();
    Input in(data, size);
    uint8_t first = in.Byte();
    size_t cFiles = first % 6;
    // Now and then one allocation of the reading and joining fails.
    win16::AllocFaults faults;
    if (first & 0x80) faults.failNth = in.Byte() % 24 + 1;
    std::vector<std::string> names, texts;
    for (size_t i = 0; i < cFiles; ++i) {
        uint8_t kind = in.Byte();
        std::string name = WindowsDir() + "/drop" + std::to_string(i) + ".txt";
        if (kind == 0xFF) {
            // A file that vanished between the drop and the read.
            unlink(name.c_str());
            names.push_back(name);
            texts.push_back(std::string());
            continue;
        }
        size_t cb = kind < 0xF0 ? kind : in.Word();
        std::string bytes = in.Bytes(cb);
        if (kind >= 0xF8) bytes.append((size_t)in.Word() * 17, 'L');  // past 64 KB now and then
        std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
        names.push_back(name);
        texts.push_back(bytes.substr(0, bytes.find('\0')));
    }

    size_t live = Live();
    std::string want;
    HGLOBAL hAccum = 0;
    win16::SetAllocFaults(faults);
    for (size_t i = 0; i < names.size(); ++i) {
        long fired = win16::FaultsFired();
        HGLOBAL hNew = ReadWholeFile(names[i].c_str());
        if (!hNew && (texts[i].empty() || win16::FaultsFired() > fired)) continue;  // left out, as the host does
        FUZZ_CHECK(hNew != 0, names[i]);
        FUZZ_CHECK(TextOf(hNew) == texts[i], names[i]);
        HGLOBAL hCopy = CopyBlock(hNew);
        if (hCopy) {
            FUZZ_CHECK(GlobalSize(hCopy) == GlobalSize(hNew) && TextOf(hCopy) == texts[i], names[i]);
            GlobalFree(hCopy);
        } else {
            FUZZ_CHECK(win16::FaultsFired() > fired, "CopyBlock " + names[i]);
        }
        fired = win16::FaultsFired();
        hAccum = JoinBlocks(hAccum, hNew);
        if (!hAccum) {
            // No memory: both blocks are gone, and nothing leaks (checked below).
            FUZZ_CHECK(win16::FaultsFired() > fired, "join failed with memory to spare");
            break;
        }
        want += texts[i];
        bool terminated;
        FUZZ_CHECK(TextOf(hAccum, &terminated) == want && terminated, Show(TextOf(hAccum)));
    }
    win16::SetAllocFaults(win16::AllocFaults());
    if (hAccum) GlobalFree(hAccum);
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return 0;
}
