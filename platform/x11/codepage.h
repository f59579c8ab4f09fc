// Text between the X clipboard (UTF-8, LF line ends) and the programs'
// clipboard (code page 932, CR LF line ends).
//
// Nothing here is lossy: a text that would not come back as it went in is
// refused, and the caller leaves the clipboard it came from alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win16::x11 {

// UTF-8 to code page 932. Refused (nullopt) when some character has no
// code-page-932 form, when two characters would share one (U+00A5 and the
// backslash, WAVE DASH and FULLWIDTH TILDE...), when the UTF-8 is malformed,
// or when the text holds a NUL, which would cut a CF_TEXT short.
// With `crlf`, each LF also becomes CR LF on the way.
std::optional<std::string> Utf8ToCp932(std::string_view utf8, bool crlf = false);

// Code page 932 to UTF-8; nullopt for bytes that are no code-page-932 text.
// With `lf`, each CR LF becomes LF on the way.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932, bool lf = false);

// ISO 8859-1 (the STRING target) to UTF-8; always possible.
std::string Latin1ToUtf8(std::string_view latin1);

// Line ends. A text from X whose lines end in a bare LF gets CR LF, which is
// what the programs take for a line end; one that already uses CR LF is left
// alone. `hadBareLf` tells which it was, so the way back can undo it.
std::string LfToCrLf(std::string_view text, bool *hadBareLf);
enum class LineEnds { Nothing, BareLf, CrLf, Mixed };
LineEnds FindLineEnds(std::string_view text);
std::string CrLfToLf(std::string_view text);

}  // namespace win16::x11
