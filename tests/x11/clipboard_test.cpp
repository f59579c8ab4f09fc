// The real X clipboard: xclip as the other program, a marking viewer
// program of ours on the X11 backend.
#include "xtest.h"

#include "x11/codepage.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "xselection.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;
using win16::x11::Cp932ToUtf8;
using win16::x11::LineEnds;
using win16::x11::Utf8ToCp932;
using win16::x11::Utf8ToCp932Stream;

namespace {

class X11Clipboard : public X11Test {
protected:
    void SetUp() override {
        if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
        X11Test::SetUp();
    }

    Process StartProgram() {
        Process p({Bin() + "/x11_clipprog"}, env_, dir_.Path());
        // Ready once it has joined the viewer chain and been shown the
        // (empty) clipboard.
        EXPECT_TRUE(WaitFor([&] { return Draws() >= 1 || !p.Running(); }, 10s)) << p.Err();
        return p;
    }

    int Draws() { return std::atoi(IniValue(dir_.File("x11test.ini"), "clip", "draws").c_str()); }
    std::string Last() { return IniValue(dir_.File("x11test.ini"), "clip", "last"); }
    std::string Head() { return IniValue(dir_.File("x11test.ini"), "clip", "head"); }
};

TEST_F(X11Clipboard, TextsComeBackConvertedOrUntouched) {
    Process prog = StartProgram();
    OwnerWatch owners(server_->Display());
    ASSERT_TRUE(owners.Ok());
    struct Case {
        const char *name;
        std::string in;
        bool converted;
        std::string head;  // what the program saw, in hex
    } cases[] = {
        {"ascii with LF line ends", "hello\nworld\n", true, "68656C6C6F0D0A776F726C640D0A"},
        {"CR LF kept as it is", "a\r\nb\r\n", true, "610D0A620D0A"},
        {"Japanese, circled digit, backslash, tilde, kana", "日本①\\～ｱ", true, "93FA967B87405C8160B1"},
        {"no CP932 form", "smile \xF0\x9F\x98\x80\n", false, ""},
        {"yen sign would become a backslash",
         "\xC2\xA5"
         "100\n",
         false, ""},
        {"wave dash, as the EUC-JP decoders write it", "\xE3\x80\x9C\n", true, "81600D0A"},
        {"wave dash and full-width tilde would share a code", "\xE3\x80\x9C\xEF\xBD\x9E\n", false, ""},
        {"malformed UTF-8", "bad \xFF\xFE\n", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = Draws();
        size_t taken = owners.Count();
        Copy(c.in);
        ASSERT_TRUE(WaitFor([&] { return Draws() > before; }, 10s)) << "the program heard of no change\n" << prog.Err();
        if (c.converted) {
            EXPECT_EQ(Last(), "text");
            EXPECT_EQ(Head(), c.head);
            EXPECT_EQ(PasteWhen("> " + c.in), "> " + c.in);
        } else {
            // Told of the change, but given no text: the X clipboard keeps
            // what the user copied.
            EXPECT_EQ(Last(), "none");
            EXPECT_EQ(Paste(), c.in);
            // Nothing else: a copy after it comes back marked, and the
            // clipboard changed hands three times, never to the program
            // for this text.
            Copy("sentinel\n");
            EXPECT_EQ(PasteWhen("> sentinel\n"), "> sentinel\n");
            EXPECT_EQ(owners.Count(), taken + 3);
            // The program notes the sentinel once its result is out.
            EXPECT_TRUE(WaitFor([&] { return Draws() == before + 2; }, 10s));
        }
    }
    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(10s), 0) << prog.Err();
}

TEST_F(X11Clipboard, LargeTextsCrossInPiecesBothWays) {
    Process prog = StartProgram();
    for (size_t mb : {5, 100}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        std::string text;
        text.reserve(mb << 20);
        for (unsigned i = 0; text.size() < (mb << 20); ++i)
            text += "line " + std::to_string(i * 2654435761u % 1000003) + " 漢字かな ①\n";
        int before = Draws();
        Copy(text);
        ASSERT_TRUE(WaitFor([&] { return Draws() > before; }, 120s)) << prog.Err();
        ASSERT_EQ(Last(), "text");
        Pasted got = clip_.PasteWhen("> " + text, 120s, "UTF8_STRING", 60s);
        EXPECT_TRUE(got == "> " + text) << got;
    }
    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(30s), 0) << prog.Err();
}

// A clipboard manager of the simplest kind: asked to save, it reads the
// text as UTF8_STRING and then serves it as the CLIPBOARD owner.
class TinyManager {
public:
    explicit TinyManager(const std::string &display) {
        // Requestors come and go; their windows may be gone when answered.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        mgr_ = XInternAtom(dpy_, "CLIPBOARD_MANAGER", False);
        save_ = XInternAtom(dpy_, "SAVE_TARGETS", False);
        clip_ = XInternAtom(dpy_, "CLIPBOARD", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        prop_ = XInternAtom(dpy_, "TINY_MANAGER", False);
        XSetSelectionOwner(dpy_, mgr_, win_, CurrentTime);
        XSync(dpy_, False);
        thread_ = std::thread([this] { Run(); });
    }
    ~TinyManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool Ok() const { return dpy_ != nullptr; }
    int saves() const { return saves_; }

private:
    void Run() {
        while (!stop_) {
            if (!XPending(dpy_)) {
                pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == SelectionRequest && ev.xselectionrequest.selection == mgr_ &&
                ev.xselectionrequest.target == save_) {
                saving_ = ev.xselectionrequest;
                XConvertSelection(dpy_, clip_, utf8_, prop_, win_, ev.xselectionrequest.time);
                XFlush(dpy_);
            } else if (ev.type == SelectionNotify && ev.xselection.selection == clip_) {
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char *data = nullptr;
                if (ev.xselection.property != None &&
                    XGetWindowProperty(dpy_, win_, prop_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                                       &data) == Success &&
                    data) {
                    text_.assign(reinterpret_cast<char *>(data), n);
                    XFree(data);
                    XSetSelectionOwner(dpy_, clip_, win_, CurrentTime);
                    ++saves_;
                }
                xtest::AnswerRequest(dpy_, saving_, saving_.property);
            } else if (ev.type == SelectionRequest && ev.xselectionrequest.selection == clip_) {
                const XSelectionRequestEvent &r = ev.xselectionrequest;
                if (r.target == utf8_) {
                    XChangeProperty(dpy_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(text_.data()),
                                    static_cast<int>(text_.size()));
                    xtest::AnswerRequest(dpy_, r, r.property);
                } else {
                    xtest::AnswerRequest(dpy_, r, None);
                }
            }
        }
    }
    Display *dpy_ = nullptr;
    Window win_ = 0;
    Atom mgr_, save_, clip_, utf8_, prop_;
    XSelectionRequestEvent saving_{};
    std::string text_;
    std::atomic<int> saves_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(X11Clipboard, TextOutlivesTheProgramWithAClipboardManager) {
    TinyManager manager(server_->Display());
    ASSERT_TRUE(manager.Ok());
    Process prog = StartProgram();
    Copy("keep me\n");
    ASSERT_EQ(PasteWhen("> keep me\n"), "> keep me\n");
    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(10s), 0) << prog.Err();
    EXPECT_EQ(manager.saves(), 1);
    EXPECT_EQ(Paste(), "> keep me\n");
}

TEST_F(X11Clipboard, OneCopyPerDisplay) {
    Process first = StartProgram();
    Process second({Bin() + "/x11_clipprog"}, env_, dir_.Path());
    EXPECT_EQ(second.Wait(10s), 0);
    EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
    EXPECT_TRUE(first.Running());
    // The first copy still converts, once.
    int before = Draws();
    Copy("once\n");
    EXPECT_EQ(PasteWhen("> once\n"), "> once\n");
    // The program notes the change after it has put its result back; a
    // copy after it is the next change it hears of.
    EXPECT_TRUE(WaitFor([&] { return Draws() > before; }, 10s));
    Copy("twice\n");
    EXPECT_EQ(PasteWhen("> twice\n"), "> twice\n");
    EXPECT_TRUE(WaitFor([&] { return Head() == "74776963650D0A" && Draws() > before + 1; }, 10s));
    EXPECT_EQ(Draws(), before + 2);
}

// A text in pieces converts as the whole text does, wherever the pieces
// end: inside a character, between CR and LF, before the first CR LF that
// takes back the CRs given to the bare LFs before it.
TEST(Cp932Text, PiecesConvertAsTheWholeText) {
    struct Case {
        const char *name;
        std::string utf8;
        std::optional<std::string> cp932;
        LineEnds ends;
    } cases[] = {
        {"bare LF gets CR", "a\n日本\n", "a\r\n\x93\xFA\x96\x7B\r\n", LineEnds::BareLf},
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n", LineEnds::CrLf},
        {"a late CR LF keeps every line end", "a\nb\nc\r\n", "a\nb\nc\r\n", LineEnds::Mixed},
        {"lone CR is no line end", "a\rb", "a\rb", LineEnds::Nothing},
        {"two- and three-byte forms, kana", "§Ω①ｱ漢", "\x81\x98\x83\xB6\x87\x40\xB1\x8A\xBF", LineEnds::Nothing},
        {"refused later, line ends still told", "a\r\nb\xE2\x82\xAC\n", std::nullopt, LineEnds::Mixed},
        {"cut off at the end", "ab\xE6\xBC", std::nullopt, LineEnds::Nothing},
        {"NUL", std::string("a\0b", 3), std::nullopt, LineEnds::Nothing},
        {"overlong", "\xE0\x81\x81", std::nullopt, LineEnds::Nothing},
        {"surrogate", "\xED\xA0\x80", std::nullopt, LineEnds::Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<size_t>> splits = {{}};
        for (size_t i = 0; i <= c.utf8.size(); ++i) splits.push_back({i});
        std::vector<size_t> bytes;
        for (size_t i = 1; i < c.utf8.size(); ++i) bytes.push_back(i);
        splits.push_back(bytes);
        for (const auto &cuts : splits) {
            Utf8ToCp932Stream s(c.utf8.size());
            size_t at = 0;
            for (size_t cut : cuts) {
                s.Add(std::string_view(c.utf8).substr(at, cut - at));
                at = cut;
            }
            s.Add(std::string_view(c.utf8).substr(at));
            LineEnds ends;
            EXPECT_EQ(s.Finish(&ends), c.cp932) << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts[0]);
            EXPECT_EQ(ends, c.ends);
        }
    }
}

// Texts longer than the converters' steps and slices, with line ends and
// characters at every offset, come back as they went.
TEST(Cp932Text, LargeTextsRoundTrip) {
    const char *parts[] = {"x", "\n", "漢字", "ｶﾅ", " 0123456789abcdef", "①", "\\~"};
    std::string utf8;
    for (unsigned i = 0; utf8.size() < 300000; ++i) utf8 += parts[(i * 2654435761u >> 7) % 7];
    std::optional<std::string> crlf = Utf8ToCp932(utf8, true);
    ASSERT_TRUE(crlf);
    EXPECT_TRUE(Cp932ToUtf8(*crlf, true) == utf8);
    std::optional<std::string> plain = Utf8ToCp932(utf8);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(Cp932ToUtf8(*plain) == utf8);
    // A CR LF that the programs wrote stays one on the way out without `lf`.
    EXPECT_EQ(Cp932ToUtf8(*crlf)->size(),
              utf8.size() + static_cast<size_t>(std::count(utf8.begin(), utf8.end(), '\n')));
    // Bytes that are no code-page-932 text, far into it.
    EXPECT_EQ(Cp932ToUtf8(*plain + "\x81"), std::nullopt);
    EXPECT_EQ(Cp932ToUtf8(plain->substr(0, 200000) + "\xA0" + plain->substr(200000)), std::nullopt);
}

// Large texts go to UTF-8 in pieces made side by side; joined, they are
// the text, wherever the cuts fall, and a fault in any piece refuses all.
TEST(Cp932Text, PiecesMadeSideBySideJoinUp) {
    using win16::x11::Cp932ToUtf8Block;
    struct Case {
        const char *name;
        std::string line;
    } cases[] = {
        {"short lines, CR LF", "\x93\xFA\x96\x7B abc\r\n"},
        {"no byte that may end a piece", "\x88\x9F"},
        {"CR LF only", "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cp932 = "x";  // so that an even cut falls between CR and LF
        while (cp932.size() < (6u << 20)) cp932 += c.line;
        for (bool lf : {false, true}) {
            std::optional<win16::x11::TextBlock> block = Cp932ToUtf8Block(cp932, lf);
            ASSERT_TRUE(block);
            EXPECT_TRUE(block->View() == Cp932ToUtf8(cp932, lf)) << "the pieces differ from the text, lf " << lf;
        }
    }
    std::string bad(5u << 20, 'a');
    bad[bad.size() - 10] = '\x81';  // a first byte with no second
    bad[bad.size() - 9] = '\n';
    EXPECT_FALSE(Cp932ToUtf8Block(bad));
    std::optional<win16::x11::TextBlock> empty = Cp932ToUtf8Block("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0u);
}

TEST(X11Launch, WithoutADisplayTheProgramSaysSoAndFails) {
    TempDir dir;
    for (const char *backend : {"\x01unset", "x11"}) {
        Result r = xtest::Run({Bin() + "/x11_clipprog"},
                              {{"DISPLAY", "\x01unset"}, {"WINDIR", dir.Path()}, {"VEK_BACKEND", backend}}, 10s);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("DISPLAY is not set"), std::string::npos) << r.err;
    }
    Result bad = xtest::Run({Bin() + "/x11_clipprog"}, {{"VEK_BACKEND", "wayland"}, {"WINDIR", dir.Path()}}, 10s);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("VEK_BACKEND"), std::string::npos) << bad.err;
}

}  // namespace
