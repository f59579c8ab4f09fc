// What makes a file a module of ours, read from the file itself before the
// dynamic loader ever sees it: the loader maps whatever the headers say and
// runs the object's constructors, so a cut-short copy would fault on its
// first page past the end, and a foreign shared object would run its code
// in the host, which sees every copied text.
//
// A module is an ELF shared object for this machine whose headers and
// segments lie within the file, and which carries the note the build's .def
// tool writes (tools/rc/deffile.py): the module's name and its export
// table. Everything here reads through `read`, so a damaged or hostile
// file can make no read go past its end.
#include "modules.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace win16 {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kMachine = EM_S390;
#else
constexpr int kMachine = -1;  // not checked: the dynamic loader still refuses another machine's file
#endif

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

// The note the .def tool writes: owner "WIN16", type 1, format 1.
constexpr char kNoteName[] = "WIN16";
constexpr uint32_t kNoteModule = 1;
constexpr uint16_t kNoteFormat = 1;
// A segment of notes is a few hundred bytes; far more is no module's.
constexpr uint64_t kMaxNotes = 1 << 20;
// Real objects have a few dozen of each.
constexpr unsigned kMaxHeaders = 4096;

// Whether [offset, offset + size) lies within a file of `fileSize` bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The module's name and exports from the note's description.
bool ParseModuleNote(const std::vector<unsigned char> &d, size_t at, size_t size, ModuleFileCheck &out) {
    size_t end = at + size;
    auto text = [&](std::string &s) {
        const void *nul = std::memchr(d.data() + at, 0, end - at);
        if (!nul) return false;
        size_t n = static_cast<const unsigned char *>(nul) - (d.data() + at);
        s.assign(reinterpret_cast<const char *>(d.data() + at), n);
        at += n + 1;
        return n > 0;
    };
    if (end - at < 2 || Le16(d.data() + at) != kNoteFormat) return false;
    at += 2;
    if (!text(out.name)) return false;
    out.exports.clear();
    while (at < end) {
        if (end - at < 2) return false;
        ModuleFileCheck::Export e;
        e.ordinal = Le16(d.data() + at);
        at += 2;
        if (!text(e.name)) return false;
        out.exports.push_back(std::move(e));
    }
    return true;
}

// Looks for the module note in one segment of notes; "" when it is found,
// else why not ("none" when the segment is sound but holds none).
std::string FindModuleNote(const std::vector<unsigned char> &d, uint64_t align, ModuleFileCheck &out) {
    const uint64_t a = align == 8 ? 8 : 4;
    auto pad = [a](uint64_t n) { return (n + a - 1) & ~(a - 1); };
    size_t at = 0;
    while (d.size() - at >= 12) {
        uint32_t namesz, descsz, type;
        std::memcpy(&namesz, d.data() + at, 4);
        std::memcpy(&descsz, d.data() + at + 4, 4);
        std::memcpy(&type, d.data() + at + 8, 4);
        at += 12;
        uint64_t name = at, desc = name + pad(namesz);
        if (!Within(name, pad(namesz), d.size()) || !Within(desc, descsz, d.size())) return "its notes are damaged";
        if (namesz == sizeof kNoteName && std::memcmp(d.data() + name, kNoteName, sizeof kNoteName) == 0 &&
            type == kNoteModule) {
            if (!ParseModuleNote(d, desc, descsz, out)) return "its module table is damaged";
            return "";
        }
        at = desc + descsz >= d.size() ? d.size() : pad(desc + descsz);
    }
    return "none";
}

}  // namespace

ModuleFileCheck CheckModuleFile(uint64_t fileSize, const std::function<bool(uint64_t, void *, size_t)> &readFile) {
    // Nothing to read is read at once (an empty table's buffer may be null).
    auto read = [&](uint64_t at, void *buf, size_t n) { return n == 0 || readFile(at, buf, n); };
    ModuleFileCheck out;
    auto fail = [&](std::string why) {
        out.ok = false;
        out.why = std::move(why);
        return out;
    };
    auto cut = [&](uint64_t needed) {
        return fail("it is cut short: " + std::to_string(fileSize) + " bytes, its parts reach to byte " +
                    std::to_string(needed));
    };
    // The end of a part of the file, or max when it overflows.
    auto reach = [](uint64_t offset, uint64_t size) {
        return size > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max()
                                                                    : offset + size;
    };

    Ehdr eh;
    unsigned char ident[EI_NIDENT] = {};
    if (fileSize < sizeof ident || !read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    out.elf = true;
    if (fileSize < sizeof eh) return cut(sizeof eh);
    if (!read(0, &eh, sizeof eh)) return fail("cannot be read");
    if (ident[EI_CLASS] != kClass || ident[EI_DATA] != kData || (kMachine >= 0 && eh.e_machine != kMachine))
        return fail("built for another kind of machine");
    if (ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT) return fail("its ELF headers are damaged");
    if (eh.e_type != ET_DYN) return fail("not a shared library");

    // Program headers: what the dynamic loader maps.
    if (eh.e_phnum == 0 || eh.e_phnum >= kMaxHeaders || eh.e_phentsize != sizeof(Phdr))
        return fail("its ELF headers are damaged");
    uint64_t phSize = uint64_t{eh.e_phnum} * sizeof(Phdr);
    if (!Within(eh.e_phoff, phSize, fileSize)) return cut(reach(eh.e_phoff, phSize));
    std::vector<Phdr> ph(eh.e_phnum);
    if (!read(eh.e_phoff, ph.data(), phSize)) return fail("cannot be read");

    // Section headers: not mapped, but they lie at the end of the file, so
    // a copy cut anywhere shows here.
    if (eh.e_shoff != 0) {
        uint64_t shnum = eh.e_shnum;
        if (eh.e_shentsize != sizeof(Shdr)) return fail("its ELF headers are damaged");
        if (!Within(eh.e_shoff, sizeof(Shdr), fileSize)) return cut(reach(eh.e_shoff, sizeof(Shdr)));
        if (shnum == 0) {  // more than SHN_LORESERVE sections: the count is in the first header
            Shdr first;
            if (!read(eh.e_shoff, &first, sizeof first)) return fail("cannot be read");
            shnum = first.sh_size;
        }
        if (shnum >= 0x10000) return fail("its ELF headers are damaged");
        uint64_t shSize = shnum * sizeof(Shdr);
        if (!Within(eh.e_shoff, shSize, fileSize)) return cut(reach(eh.e_shoff, shSize));
        std::vector<Shdr> sh(shnum);
        if (!read(eh.e_shoff, sh.data(), shSize)) return fail("cannot be read");
        for (const Shdr &s : sh)
            if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL && !Within(s.sh_offset, s.sh_size, fileSize))
                return cut(reach(s.sh_offset, s.sh_size));
    }

    bool loads = false, dynamic = false;
    std::string noteWhy = "none";
    for (const Phdr &p : ph) {
        if (p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC || p.p_type == PT_NOTE || p.p_type == PT_INTERP) {
            if (!Within(p.p_offset, p.p_filesz, fileSize)) return cut(reach(p.p_offset, p.p_filesz));
        }
        if (p.p_type == PT_LOAD) {
            if (p.p_filesz > p.p_memsz) return fail("its ELF headers are damaged");
            loads = true;
        }
        if (p.p_type == PT_DYNAMIC) dynamic = true;
        if (p.p_type == PT_NOTE && noteWhy == "none") {
            if (p.p_filesz > kMaxNotes) return fail("its notes are damaged");
            std::vector<unsigned char> notes(p.p_filesz);
            if (!read(p.p_offset, notes.data(), notes.size())) return fail("cannot be read");
            noteWhy = FindModuleNote(notes, p.p_align, out);
        }
    }
    if (!loads || !dynamic) return fail("not a shared library");
    if (noteWhy == "none") return fail("no module table: not a module of this system");
    if (!noteWhy.empty()) return fail(noteWhy);
    out.ok = true;
    return out;
}

}  // namespace win16
