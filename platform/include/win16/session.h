/*
 * win16/session.h -- the layer's own controls, for the launcher of a
 * program, for the command-line runner and for the test harness. Programs and modules never
 * include this; they see only <windows.h>.
 *
 * All layer state (handles, memory, windows, clipboard, loaded libraries...)
 * belongs to one desktop session. StartSession replaces the current session
 * with a fresh one, so a test can start from a clean desktop.
 */
#ifndef VEK_WIN16_SESSION_H
#define VEK_WIN16_SESSION_H

#include <windows.h>
#include <win16/image.h>

#include <functional>
#include <string>

namespace win16 {

struct SessionOptions {
    // empty: WINDIR, else $XDG_CONFIG_HOME/<settingsFolder>, else ~/.config/<settingsFolder>
    std::string windowsDir;
    std::string language;    // "ja" or "en"; empty: from LC_ALL, LC_MESSAGES, LANG
    std::string currentDir;  // empty: the process's working directory
    // What the desktop knows the program by, given by the program's build
    // (add_win16_program) through its launcher: the folder of its settings
    // under the user's configuration folder (empty: "win16"), the X class of
    // its windows and the name its clipboard keeper goes by (empty: the
    // program's own name, and that with "-keeper").
    std::string settingsFolder;
    std::string windowClass;
    std::string keeperName;
    int screenWidth = 640;
    int screenHeight = 480;
    // Called for every call made with a freed, unknown or wrong-kind handle
    // (api name, handle value). Tests set it to fail where the bug happens.
    std::function<void(const char *api, WORD handle)> onBadHandle;
};

// Fills the empty fields of `options` from the environment, as a program
// started from a shell would see it.
SessionOptions ResolveOptions(SessionOptions options);

void StartSession(const SessionOptions &options);
void EndSession();
bool HaveSession();

// The session's language: true for a Japanese session.
bool JapaneseSession();

// MessageBeep calls heard in this session so far.
size_t BeepCount();

// Runs a program image's WinMain on the calling thread, as a fresh task
// (its instance handle is made here), and returns WinMain's result. When
// WinMain returns, the layer destroys the windows the program left.
int RunProgram(const Win16Module *image, const char *cmdLine, int nCmdShow);

// The program's last directory search, as a host path and pattern
// ("/home/me/*.dll"), when it found nothing; empty otherwise. What a
// program that ends at its start without a word most likely missed.
std::string LastEmptySearch();

}  // namespace win16

#endif
