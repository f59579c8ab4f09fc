#include "piece_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace win16::x11 {

Utf8ToCp932Stream SizedStream(size_t expected) {
    try {
        return Utf8ToCp932Stream(std::min(expected, FetchCeiling()));
    } catch (const std::bad_alloc &) { return Utf8ToCp932Stream(); }
}

std::shared_ptr<const TextBlock> Utf8ToLatin1(std::string_view utf8) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++i, ++n) {
        if (at(i) < 0x80) continue;
        if ((at(i) != 0xC2 && at(i) != 0xC3) || i + 1 == utf8.size() || (at(i + 1) & 0xC0) != 0x80) return nullptr;
        ++i;
    }
    auto block = std::make_shared<TextBlock>();
    block->size = n;
    block->bytes = std::make_unique<char[]>(n + 1);
    char *o = block->bytes.get();
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = at(i);
        if (c >= 0x80) c = ((c & 0x1F) << 6) | (at(++i) & 0x3F);
        *o++ = static_cast<char>(c);
    }
    return block;
}

PieceConverter::PieceConverter(size_t expected, bool latin1)
    : latin1_(latin1), text_(SizedStream(expected)), thread_([this] { Run(); }) {}

PieceConverter::~PieceConverter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        ended_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void PieceConverter::Add(XBytes data, size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(std::move(data), bytes);
    }
    wake_.notify_one();
}

std::shared_ptr<SharedText> PieceConverter::Finish(LineEnds *ends, AltForms *alt, bool *failed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    wake_.notify_one();
    thread_.join();
    *failed = noMemory_ || text_.Malformed();
    if (*failed) return nullptr;
    return text_.FinishShared(ends, alt);
}

void PieceConverter::Run() {
    for (;;) {
        std::pair<XBytes, size_t> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || ended_; });
            if (cancelled_ || queue_.empty()) return;
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string_view bytes(reinterpret_cast<const char *>(piece.first.get()), piece.second);
        if (noMemory_) continue;  // the rest is only taken off the queue
        try {
            if (latin1_) {
                text_.Add(Latin1ToUtf8(bytes));
            } else {
                text_.Add(bytes);
            }
        } catch (const std::bad_alloc &) {
            // The text is given up, not the program: what it holds so
            // far goes now.
            noMemory_ = true;
            text_ = Utf8ToCp932Stream();
        }
    }
}

}  // namespace win16::x11
