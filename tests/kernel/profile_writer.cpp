// Another program writing the profile: `kprofile_writer WINDIR FILE SECTION
// COUNT` writes the keys Key0 .. Key<COUNT-1> of SECTION one call each, the
// values "SECTION-i". Exits 0 when every write said it succeeded.
#include <windows.h>
#include <win16/session.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WINDIR FILE SECTION COUNT\n", argv[0]);
        return 2;
    }
    win16::SessionOptions o;
    o.windowsDir = argv[1];
    win16::StartSession(o);
    int failed = 0;
    for (int i = 0, n = std::atoi(argv[4]); i < n; ++i) {
        std::string key = "Key" + std::to_string(i), value = std::string(argv[3]) + "-" + std::to_string(i);
        if (!WritePrivateProfileString(argv[3], key.c_str(), value.c_str(), argv[2])) ++failed;
    }
    win16::EndSession();
    return failed ? 1 : 0;
}
