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
    size_t cFiles = in.Byte() % 6;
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
    for (size_t i = 0; i < names.size(); ++i) {
        HGLOBAL hNew = ReadWholeFile(names[i].c_str());
        if (texts[i].empty() && !hNew) continue;
        FUZZ_CHECK(hNew != 0, names[i]);
        FUZZ_CHECK(TextOf(hNew) == texts[i], names[i]);
        HGLOBAL hCopy = CopyBlock(hNew);
        FUZZ_CHECK(hCopy && GlobalSize(hCopy) == GlobalSize(hNew) && TextOf(hCopy) == texts[i], names[i]);
        GlobalFree(hCopy);
        hAccum = JoinBlocks(hAccum, hNew);
        want += texts[i];
        FUZZ_CHECK(hAccum != 0 || want.empty(), "join");
        if (hAccum) {
            bool terminated;
            FUZZ_CHECK(TextOf(hAccum, &terminated) == want && terminated, Show(TextOf(hAccum)));
        }
    }
    if (hAccum) GlobalFree(hAccum);
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return 0;
}
