// Files dropped on a window.
#include "shell_state.h"

#include "user/person.h"

#include <shellapi.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace win16 {

DropObject::~DropObject() {
    for (int fd : texts) close(fd);
}

namespace {

// No memory for the drop: 0, as for a full handle table; the files are not
// dropped.
HDROP Add(std::unique_ptr<DropObject> d) {
    try {
        ShellState &shell = Shell();
        shell.drops.reserve(shell.drops.size() + 1);
        HDROP h = Handles().Add(Kind::Drop, d.get());
        if (!h) return 0;
        shell.drops.push_back(std::move(d));
        return h;
    } catch (const std::bad_alloc &) { return 0; }
}

}  // namespace

HDROP NewDrop(std::vector<std::string> names, POINT pt) {
    try {
        auto d = std::make_unique<DropObject>();
        d->names = std::move(names);
        d->point = pt;
        return Add(std::move(d));
    } catch (const std::bad_alloc &) { return 0; }
}

// Each text is named by its descriptor: the program opens it through the
// kernel's file calls as any file, and the name takes no DOS name rule.
HDROP NewTextDrop(std::vector<int> texts, POINT pt) {
    std::unique_ptr<DropObject> d;
    try {
        d = std::make_unique<DropObject>();
    } catch (const std::bad_alloc &) {
        for (int fd : texts) close(fd);
        return 0;
    }
    d->texts = std::move(texts);
    d->point = pt;
    try {
        d->names.reserve(d->texts.size());
        for (int fd : d->texts) d->names.push_back("/proc/self/fd/" + std::to_string(fd));
    } catch (const std::bad_alloc &) { return 0; }
    return Add(std::move(d));
}

namespace person {

// The person's drop act (person.h): the shell is what hands a window its
// dropped files.
bool DropFiles(HWND hwnd, DroppedFiles files, POINT pt) {
    if (!Usable(hwnd) || !(GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) return false;
    if (files.Refused()) {
        MessageBeep(0);
        return false;
    }
    if (files.Skipped() || files.CutOff()) MessageBeep(0);
    if (!files.Count()) return true;
    HDROP d = NewTextDrop(files.Release(), pt);
    if (!d) {
        // No room for the drop: it is refused, and that is heard.
        MessageBeep(0);
        return false;
    }
    PostMessage(hwnd, WM_DROPFILES, d, 0);
    return true;
}

}  // namespace person

}  // namespace win16

using namespace win16;

extern "C" {

// The window's extended style holds the switch; the desktop hears of a
// change through SetWindowLong.
void DragAcceptFiles(HWND hwnd, BOOL fAccept) {
    if (!IsWindow(hwnd)) {
        ReportBadHandle("DragAcceptFiles", static_cast<WORD>(hwnd));
        return;
    }
    DWORD ex = static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE));
    DWORD want = fAccept ? ex | WS_EX_ACCEPTFILES : ex & ~static_cast<DWORD>(WS_EX_ACCEPTFILES);
    if (want != ex) SetWindowLong(hwnd, GWL_EXSTYLE, static_cast<LONG>(want));
}

UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cb) {
    DropObject *d = Handles().Get<DropObject>(hDrop, Kind::Drop, "DragQueryFile");
    if (!d) return 0;
    if (iFile == 0xFFFF) return static_cast<UINT>(std::min<size_t>(d->names.size(), 0xFFFF));
    if (iFile >= d->names.size()) return 0;
    const std::string &name = d->names[iFile];
    if (!lpszFile) return static_cast<UINT>(std::min<size_t>(name.size(), 0xFFFF));
    if (cb == 0) return 0;
    size_t n = std::min(name.size(), static_cast<size_t>(cb) - 1);
    std::memcpy(lpszFile, name.data(), n);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP hDrop, POINT FAR *lppt) {
    DropObject *d = Handles().Get<DropObject>(hDrop, Kind::Drop, "DragQueryPoint");
    if (!d || !lppt) return FALSE;
    *lppt = d->point;
    return TRUE;
}

void DragFinish(HDROP hDrop) {
    DropObject *d = Handles().Get<DropObject>(hDrop, Kind::Drop, "DragFinish");
    if (!d) return;
    Handles().Remove(hDrop);
    std::erase_if(Shell().drops, [&](const std::unique_ptr<DropObject> &p) { return p.get() == d; });
}

}  // extern "C"
