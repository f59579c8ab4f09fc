// File services other areas of the layer use.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace win16 {

using FileKey = std::pair<dev_t, ino_t>;

// The shell tells the kernel which files a drop handle names, while the
// handle lives. Such a file, opened for reading, reads as a DOS text: a
// desktop's text files end their lines with a bare LF, where a Windows
// program expects CR LF. Names are DOS paths as the drop hands them out; a
// name that is no regular file is left out. The files marked, to be
// unmarked when the handle goes (by what they were then, whatever became
// of the names).
std::vector<FileKey> MarkDroppedFiles(const std::vector<std::string> &names);
void UnmarkDroppedFiles(const std::vector<FileKey> &files);

// The line ends the dropped files read since the last call had: a desktop
// gives the program's result of a drop back with the files' own line ends.
// Lf when any had a bare LF (and was read as CR LF), CrLf when files were
// read and none had one, None when no dropped file was read.
enum class DroppedLineEnds { None, CrLf, Lf };
DroppedLineEnds TakeDroppedLineEnds();

}  // namespace win16
