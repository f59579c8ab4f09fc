// main() of every program built with add_win16_program: a desktop session
// with the environment's settings, the program's WinMain on this thread,
// and the end of the session when the process is asked to stop.
#include <win16/image.h>
#include <win16/session.h>

#include "user/backend.h"
#ifdef VEK_HAVE_X11
#include "x11/commands.h"
#include "x11/keeper.h"
#include "x11/x11.h"
#endif

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

extern "C" const Win16Module win16_module;
// What the desktop knows the program by: made by add_win16_program.
extern "C" const char win16_program_settings[], win16_program_window_class[], win16_program_keeper[];

int main(int argc, char **argv) {
    // Stop requests are taken by one thread and handed to the GUI queue as
    // the end of the session, so the program shuts down through its own
    // message handling, on its own thread. Blocked before any thread
    // starts, so every thread inherits the mask. A hang-up (the terminal
    // the program was started from in the background closes) and a quit
    // key end the session the same way, so what the program holds is kept.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    win16::SessionOptions options;
    options.settingsFolder = win16_program_settings;
    options.windowClass = win16_program_window_class;
    options.keeperName = win16_program_keeper;
#ifdef VEK_HAVE_X11
    // The desktop's own options (--help, the requests to a running copy).
    if (int rc = win16::x11::TakeDesktopOptions(argc, argv); rc >= 0) return rc;
    if (int rc = win16::x11::SetUpDesktop(options, argc > 0 ? argv[0] : "program", win16_module.name); rc >= 0)
        return rc;
#endif
    win16::StartSession(options);
#ifdef VEK_HAVE_X11
    win16::x11::StartDesktop();
#endif
    std::shared_ptr<win16::InputQueue> input = win16::SessionInput();

    input->SetEnded(false);
    std::atomic<bool> done{false};
    // Set once the program has ended its run, on its way out.
    bool ran = false;
    std::mutex ranLock;
    std::condition_variable ranCv;
    std::thread waiter([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&stops, &sig) != 0) return;
            if (done) return;
            input->Post([] { win16::EndUserSession(true); });
            // A program stuck in its work (a filter that never returns)
            // never takes the request: after a few seconds the text it
            // owns goes to a keeper, and the process ends all the same.
            std::unique_lock<std::mutex> lock(ranLock);
            if (ranCv.wait_for(lock, std::chrono::seconds(3), [&] { return ran; })) return;
            std::string name = argc > 0 ? argv[0] : "program";
            name = name.substr(name.find_last_of('/') + 1);
            std::fprintf(stderr, "%s: still busy 3 s after it was asked to end; ended\n", name.c_str());
#ifdef VEK_HAVE_X11
            win16::x11::EmergencyKeeper(2000);
#endif
            _exit(1);
        }
    });

    std::string cmd;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmd += ' ';
        cmd += argv[i];
    }
    int rc = win16::RunProgram(&win16_module, cmd.c_str(), 1 /* SW_SHOWNORMAL */);
    {
        std::lock_guard<std::mutex> lock(ranLock);
        ran = true;
    }
    ranCv.notify_all();
    // A program that ends before it ever waits for input had nothing to
    // work on; what it looked for and did not find most likely tells why.
    bool atStart = !input->EverIdle();
    input->SetEnded(true);
    if (std::string missed = win16::LastEmptySearch(); atStart && !missed.empty()) {
        std::string name = argc > 0 ? argv[0] : "program";
        name = name.substr(name.find_last_of('/') + 1);
        std::fprintf(stderr, "%s: ended at its start: nothing matches %s\n", name.c_str(), missed.c_str());
    }

    done = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    win16::EndSession();
    return rc;
}
