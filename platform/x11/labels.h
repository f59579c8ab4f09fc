// Texts between the layer and FLTK, kept free of FLTK so they can be tested
// on their own.
#pragma once

#include <win16/views.h>

#include <string>
#include <vector>

namespace win16::x11 {

// A text in code page 932 for display: UTF-8, or the bytes as they are when
// they do not convert.
std::string Shown(const std::string &cp932);
// A menu label in code page 932 as FLTK shows it: UTF-8, the Japanese
// access-key group (0x1E, letter, 0x1F, kana) as the letter in parentheses,
// a tab as a gap before the key name, '@' kept from meaning a symbol.
std::string MenuLabel(const std::string &cp932);
// The same for a control's label, whose lines break at CR LF (or a CR alone).
std::string WidgetLabel(const std::string &cp932);

// A dialog's view as it is shown: the caption and list items in UTF-8 (the
// bytes as they are where they do not convert), labels as WidgetLabel makes
// them, an edit field's text in UTF-8 with its selection in bytes of that.
DialogView ShownDialog(DialogView view);

// The names in an XDND drop: file:// URIs, percent-decoded, or plain
// absolute paths as some sources send them; anything else is left out.
std::vector<std::string> DroppedFiles(const std::string &uriList);

}  // namespace win16::x11
