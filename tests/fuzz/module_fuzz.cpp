// The check a file passes before the dynamic loader may map it, on a real
// module changed anywhere: cut, bytes overwritten, or the input as a whole
// file. It never reads past the file, never fails to end, and says why
// whenever it refuses; the module itself passes.
#include "kernel/modules.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "fuzz_support.h"

using namespace fuzz;

namespace {

// A real module of ours, as the build made it.
const std::string &BuiltModule() {
    static const std::string bytes = [] {
        const char *bin = std::getenv("VEK_BIN");
        std::ifstream in(std::string(bin ? bin : ".") + "/veksort.dll", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

win16::ModuleFileCheck Check(const std::string &file) {
    return win16::CheckModuleFile(file.size(), [&](uint64_t at, void *buf, size_t n) {
        FUZZ_CHECK(at <= file.size() && n <= file.size() - at, "read past the end");
        std::memcpy(buf, file.data() + at, n);
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool whole = [] {
        FUZZ_CHECK(!BuiltModule().empty(), "no veksort.dll in VEK_BIN");
        win16::ModuleFileCheck c = Check(BuiltModule());
        FUZZ_CHECK(c.ok && c.name == "VEKSORT" && !c.exports.empty(), c.why);
        return true;
    }();
    (void)whole;
    Input in(data, size);
    std::string file;
    if (in.Byte() & 1) {
        file = in.Rest();  // a file of its own
    } else {
        // The module, cut to a length and overwritten in places: the bytes
        // that matter are all in its headers, notes and tables.
        file = BuiltModule();
        uint32_t cut = (uint32_t)in.Word() | ((uint32_t)in.Byte() << 16);
        if (cut && cut < file.size()) file.resize(cut);
        while (in.Left() >= 3 && !file.empty()) {
            size_t at = in.Word() % file.size();
            size_t n = in.Byte() % 9;
            std::string bytes = in.Bytes(n);
            file.replace(at, std::min(bytes.size(), file.size() - at), bytes.substr(0, file.size() - at));
        }
    }
    win16::ModuleFileCheck c = Check(file);
    FUZZ_CHECK(c.ok || !c.why.empty(), "refused without a reason");
    return 0;
}
