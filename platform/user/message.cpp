// The GUI thread's message queue, sending, and the default window procedure.
#include "window_internal.h"

#include "user/backend.h"
#include "user/person.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace win16 {

WNDPROC ResolveProc(WNDPROC p);  // window.cpp

namespace {

bool Matches(const MSG &m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

// A window that wants painting, for the paint message that comes when the
// queue is otherwise empty.
HWND PaintCandidate(HWND hwnd) {
    UserState &u = User();
    if (hwnd) return u.toPaint.count(hwnd) ? hwnd : 0;
    return u.toPaint.empty() ? 0 : *u.toPaint.begin();
}

void Fill(MSG *m, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    UserState &u = User();
    m->hwnd = h;
    m->message = msg;
    m->wParam = wp;
    m->lParam = lp;
    m->time = ++u.tick;
    m->pt = POINT{0, 0};
}

// One round of looking: a posted message, the quit message, a paint
// message. True when `msg` is filled.
bool Look(MSG *msg, HWND hwnd, UINT lo, UINT hi, bool remove) {
    UserState &u = User();
    for (auto it = u.posted.begin(); it != u.posted.end(); ++it) {
        if (!Matches(*it, hwnd, lo, hi)) continue;
        *msg = *it;
        if (remove) u.posted.erase(it);
        return true;
    }
    if (u.quitPending) {
        Fill(msg, 0, WM_QUIT, static_cast<WPARAM>(u.quitCode), 0);
        if (remove) u.quitPending = false;
        return true;
    }
    if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
        if (HWND p = PaintCandidate(hwnd)) {
            // No BeginPaint here: the paint message is given once per
            // invalidation, so a window that does not validate cannot spin.
            if (remove) User().toPaint.erase(p);
            Fill(msg, p, WM_PAINT, 0, 0);
            return true;
        }
    }
    return false;
}

}  // namespace

void DropPostedMessages(HWND h) {
    UserState &u = User();
    std::erase_if(u.posted, [&](const MSG &m) {
        if (m.hwnd != h) return false;
        // A drop nobody will read is finished here, so its handle is not lost.
        if (m.message == WM_DROPFILES) DragFinish(m.wParam);
        return true;
    });
}

}  // namespace win16

using namespace win16;

extern "C" {

BOOL PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !GetWindow(hwnd, "PostMessage")) return FALSE;
    MSG m;
    Fill(&m, hwnd, uMsg, wParam, lParam);
    User().posted.push_back(m);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window *w = GetWindow(hwnd, "SendMessage");
    if (!w || !w->proc) return 0;
    // A direct call: the window procedure runs now, on this thread, nested
    // in whatever sent the message.
    return w->proc(hwnd, uMsg, wParam, lParam);
}

BOOL GetMessage(MSG FAR *lpmsg, HWND hwnd, UINT uMsgFilterMin, UINT uMsgFilterMax) {
    UserState &u = User();
    MSG dummy;
    if (!lpmsg) lpmsg = &dummy;
    std::shared_ptr<InputQueue> input = u.input;
    ++u.getMessageDepth;
    for (;;) {
        if (Look(lpmsg, hwnd, uMsgFilterMin, uMsgFilterMax, true)) break;
        if (input->Ended()) {
            // Nothing can ever arrive: no GUI thread is running for the
            // session. Waiting would hang; say why and give up as if quit.
            std::fprintf(stderr, "win16: GetMessage with an empty queue and no program running\n");
            Fill(lpmsg, 0, WM_QUIT, 0, 0);
            break;
        }
        // Idle: the outside world may act now.
        std::function<void()> action = input->Take();
        action();
    }
    --u.getMessageDepth;
    return lpmsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG FAR *lpmsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast, UINT fuRemove) {
    MSG dummy;
    if (!lpmsg) lpmsg = &dummy;
    return Look(lpmsg, hwnd, uFilterFirst, uFilterLast, fuRemove & PM_REMOVE) ? TRUE : FALSE;
}

void WaitMessage(void) {
    UserState &u = User();
    MSG m;
    if (Look(&m, 0, 0, 0, false)) return;
    std::shared_ptr<InputQueue> input = u.input;
    if (input->Ended()) return;
    std::function<void()> action = input->Take();
    action();
}

BOOL TranslateMessage(const MSG FAR *lpmsg) {
    if (!lpmsg || (lpmsg->message != WM_KEYDOWN && lpmsg->message != WM_SYSKEYDOWN)) return FALSE;
    // The keys that make a character, with no shift state: letters come
    // out in lower case. The character is the very next message.
    WPARAM vk = lpmsg->wParam, ch = 0;
    if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE ||
        (vk >= '0' && vk <= '9'))
        ch = vk;
    else if (vk >= 'A' && vk <= 'Z')
        ch = static_cast<WPARAM>(vk - 'A' + 'a');
    if (ch) {
        MSG m;
        Fill(&m, lpmsg->hwnd, lpmsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, lpmsg->lParam);
        User().posted.push_front(m);
    }
    return TRUE;
}

LONG DispatchMessage(const MSG FAR *lpmsg) {
    if (!lpmsg || !lpmsg->hwnd) return 0;
    Window *w = PeekWindow(lpmsg->hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(lpmsg->hwnd, lpmsg->message, lpmsg->wParam, lpmsg->lParam);
}

void PostQuitMessage(int nExitCode) {
    UserState &u = User();
    u.quitPending = true;
    u.quitCode = nExitCode;
}

LRESULT CallWindowProc(WNDPROC wndprcPrev, HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    WNDPROC p = ResolveProc(wndprcPrev);
    if (!p) return 0;
    return p(hwnd, uMsg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    Window *w = GetWindow(hwnd, "DefWindowProc");
    if (!w) return 0;
    switch (uMsg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MOVE: person::StartMove(hwnd); break;
        default: break;  // sizing is the user's hands; none here
        }
        return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return TRUE;
    case WM_ERASEBKGND: return TRUE;
    case WM_SETTEXT: SetWindowTextDirect(hwnd, reinterpret_cast<LPCSTR>(lParam)); return TRUE;
    case WM_GETTEXT: {
        char *buf = reinterpret_cast<char *>(lParam);
        if (!buf || wParam == 0) return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(buf, w->text.data(), n);
        buf[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: User().toPaint.erase(hwnd); return 0;
    default: return 0;
    }
}

}  // extern "C"
