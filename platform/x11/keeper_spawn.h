// Starting a keeper, for the X and the Wayland clipboard alike: this very
// program started again (from /proc/self/exe) in a session of its own,
// with the text in an anonymous file on a descriptor an environment
// variable names; and, in the keeper, the text taken from there.
#pragma once

#include "codepage.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win16::x11 {

// An anonymous file holding `bytes`, on a descriptor above `above`
// (close-on-exec, so that the keeper's own number is a real move); -1 when
// it cannot be had. Only async-signal-safe calls.
int KeeperTextFile(std::string_view bytes, int above);

// The keeper's environment: this process's without the variables `vars`
// sets, then `vars` ("NAME=value").
std::vector<std::string> KeeperEnvironment(const std::vector<std::string> &vars);

// Starts the keeper `name` (its argv[0], the name ps and top show it by).
// Its environment is KeeperEnvironment(vars). It gets the descriptors `moves` (this process's,
// the keeper's number) and no other above standard error; standard input
// and output, and standard error unless tracing, are /dev/null, so that
// nothing of the program's output is held open. No signal is blocked, and
// those that end a program are at their defaults. Its process id, or -1
// (said on standard error).
pid_t SpawnKeeper(const std::string &name, const std::vector<std::string> &vars,
                  const std::vector<std::pair<int, int>> &moves);

// In the keeper, first thing once `var` is known to be set: it goes by
// `argv0` (not "exe"), blocks no signal, and reads the text from the
// descriptor `var` names, which it closes and unsets. False when the text
// cannot be read.
bool TakeKeeperText(const char *argv0, const char *var, TextBlock &text);

}  // namespace win16::x11
