// File services other areas of the layer use.
#pragma once

#include <string>
#include <vector>

namespace win16 {

// The shell tells the kernel which files a drop handle names, while the
// handle lives (dropped true when it is made, false when it goes). Such a
// file, opened for reading, reads as a DOS text: a desktop's text files end
// their lines with a bare LF, where a Windows program expects CR LF. Names
// are DOS paths as the drop hands them out; a name that is no regular file
// is left out.
void MarkDroppedFiles(const std::vector<std::string> &names, bool dropped);

}  // namespace win16
