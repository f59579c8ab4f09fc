// The conversions of the clipboard bridge beside codepage.h: a text that
// comes in pieces, checked and converted as it comes, and our text as
// Latin-1 for the STRING target.
#pragma once

#include "codepage.h"
#include "selection_link.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace win16::x11 {

// A stream made ready for `expected` bytes if there is room for that, else
// one that grows as the text comes: a size announced is no promise.
Utf8ToCp932Stream SizedStream(size_t expected);

// A UTF-8 text as ISO 8859-1 (the STRING target), or null when some
// character lies above U+00FF or the UTF-8 is malformed. Decided before any
// room is made: a Japanese text asked for its targets costs no copy.
std::shared_ptr<const TextBlock> Utf8ToLatin1(std::string_view utf8);

// The pieces of an incremental transfer, converted on a thread of their
// own and in order, so that the bridge reads the next piece meanwhile.
class PieceConverter {
public:
    PieceConverter(size_t expected, bool latin1);
    ~PieceConverter();
    PieceConverter(const PieceConverter &) = delete;
    PieceConverter &operator=(const PieceConverter &) = delete;

    void Add(XBytes data, size_t bytes);
    // Waits for the pieces given so far; the text, or null as
    // Utf8ToCp932Stream::FinishShared gives it. `failed`: the text was no
    // UTF-8, or there was no memory for it.
    std::shared_ptr<SharedText> Finish(LineEnds *ends, AltForms *alt, bool *failed);

private:
    void Run();

    const bool latin1_;
    Utf8ToCp932Stream text_;  // the thread's until it ends
    bool noMemory_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<XBytes, size_t>> queue_;
    bool ended_ = false, cancelled_ = false;
    std::thread thread_;
};

}  // namespace win16::x11
