// DOS paths on the host file system.
#pragma once

#include <string>

namespace win16 {

// The native path for a DOS path given by a program: `\` becomes `/`, a
// drive letter is dropped, and a relative path (a bare name too) lies in the
// session's current directory (or in `base` when given). When the exact path does not exist, each
// component that does not exist as written is looked up case-insensitively
// in its directory; components that match nothing are kept as written, so
// the result also names a file still to be created.
std::string NativePath(const char *dosPath, const std::string *base = nullptr);

// DOS-style match of a name against a pattern: case-insensitive (ASCII
// letters), `?` matches one character (or none before a dot or at the end),
// `*` any run; "*.*" matches every name, also one without a dot.
bool MatchDosPattern(const char *pattern, const char *name);

// Case-insensitive ASCII comparison.
bool SameNameIgnoringCase(const char *a, const char *b);

}  // namespace win16
