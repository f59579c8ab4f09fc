// A file's text as a block (GlobalAllocFile): its bytes and a NUL, writes
// that stay in the block, and resizing that keeps the text and zero-fills.
// A block over bytes its maker shares (GlobalAllocShared): either side may
// let go first, and resizing leaves the maker's bytes as they were.
#include <windows.h>
#include <win16/faults.h>
#include <win16/fileblock.h>
#include <win16/session.h>
#include <win16/sharedblock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace win16;

namespace {

class FileBlock : public ::testing::Test {
protected:
    void SetUp() override { StartSession({}); }
    void TearDown() override {
        EndSession();
        if (!path.empty()) unlink(path.c_str());
    }
    // A file holding `text`, open for reading at its start.
    int Open(const std::string &text) {
        char name[] = "/tmp/vek-fileblock-XXXXXX";
        int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        lseek(fd, 0, SEEK_SET);
        return fd;
    }
    std::string Read() {
        std::string s;
        int fd = open(path.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, (size_t)n);
        close(fd);
        return s;
    }
    std::string path;
};

std::string Text(size_t n) {
    std::string s(n, 'x');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + i * 7 % 26);
    return s;
}

TEST_F(FileBlock, HoldsTheTextAndANulAtEverySize) {
    // Around a page's end: the NUL falls in the file's last page, or on a
    // page of its own.
    for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(3 << 20)}) {
        SCOPED_TRACE(n);
        std::string text = Text(n);
        int fd = Open(text);
        HGLOBAL h = GlobalAllocFile(fd, (DWORD)n, GMEM_MOVEABLE);
        close(fd);
        ASSERT_GE(h, 32);
        EXPECT_EQ(GlobalSize(h), n + 1);
        const char *p = (const char *)GlobalLock(h);
        EXPECT_EQ(std::string(p, n), text);
        EXPECT_EQ(p[n], 0);
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), 0);
        EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
        unlink(path.c_str());
    }
}

TEST_F(FileBlock, WritesStayInTheBlockAndResizingKeepsTheText) {
    std::string text = Text(10000);
    int fd = Open(text);
    HGLOBAL h = GlobalAllocFile(fd, (DWORD)text.size(), GMEM_MOVEABLE);
    close(fd);
    ASSERT_GE(h, 32);
    char *p = (char *)GlobalLock(h);
    p[0] = 'Z';
    p[9999] = 'Z';
    GlobalUnlock(h);
    EXPECT_EQ(Read(), text);  // the file is untouched

    ASSERT_EQ(GlobalReAlloc(h, 20000, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    p = (char *)GlobalLock(h);
    std::string want = text;
    want[0] = want[9999] = 'Z';
    EXPECT_EQ(std::string(p, 10000), want);
    EXPECT_EQ(std::string(p + 10000, 10000), std::string(10000, '\0'));
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 5, GMEM_MOVEABLE), h);
    EXPECT_EQ(std::string((char *)GlobalLock(h), 5), want.substr(0, 5));
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(FileBlock, ShrinkingKeepsTheText) {
    std::string text = Text(70000);
    int fd = Open(text);
    HGLOBAL h = GlobalAllocFile(fd, (DWORD)text.size(), GMEM_MOVEABLE);
    close(fd);
    ASSERT_GE(h, 32);
    ASSERT_EQ(GlobalReAlloc(h, 100, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(std::string((char *)GlobalLock(h), 100), text.substr(0, 100));
    GlobalUnlock(h);
    // Grown again, within its last page and past it: the text stays, the
    // bytes added are zero.
    for (DWORD size : {DWORD(4000), DWORD(9000)}) {
        ASSERT_EQ(GlobalReAlloc(h, size, GMEM_MOVEABLE), h);
        const char *p = (const char *)GlobalLock(h);
        EXPECT_EQ(std::string(p, 100), text.substr(0, 100));
        EXPECT_EQ(std::string(p + 100, size - 100), std::string(size - 100, '\0')) << size;
        GlobalUnlock(h);
    }
    GlobalFree(h);
}

TEST_F(FileBlock, WhatCannotBeMappedIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(GlobalAllocFile(fds[0], 100, GMEM_MOVEABLE), 0);
    close(fds[0]);
    close(fds[1]);
    int fd = Open(Text(10000));
    lseek(fd, 10, SEEK_SET);  // not at a page's start
    EXPECT_EQ(GlobalAllocFile(fd, 9990, GMEM_MOVEABLE), 0);
    close(fd);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
}

// The maker's bytes: a text and its NUL, as a converted text is kept.
struct Bytes {
    explicit Bytes(const std::string &text) : text(text) {}
    std::string text;
    char *data() { return text.data(); }
    DWORD size() const { return (DWORD)text.size() + 1; }
};

TEST(SharedBlock, EitherSideMayLetGoFirst) {
    StartSession({});
    for (bool makerFirst : {true, false}) {
        SCOPED_TRACE(makerFirst ? "the maker lets go first" : "the block is freed first");
        auto bytes = std::make_shared<Bytes>(Text(100000));
        std::weak_ptr<Bytes> alive = bytes;
        HGLOBAL h = GlobalAllocShared(bytes, bytes->data(), bytes->size(), GMEM_MOVEABLE | GMEM_DDESHARE);
        ASSERT_GE(h, 32);
        EXPECT_EQ(GlobalSize(h), 100001u);
        const char *p = (const char *)GlobalLock(h);
        EXPECT_EQ(p, bytes->data()) << "the bytes themselves, not a copy";
        GlobalUnlock(h);
        std::string want = bytes->text;
        if (makerFirst) {
            bytes.reset();
            ASSERT_FALSE(alive.expired()) << "the block still holds them";
            p = (const char *)GlobalLock(h);
            EXPECT_EQ(std::string(p, 100000), want);
            EXPECT_EQ(p[100000], 0);
            GlobalUnlock(h);
            EXPECT_EQ(GlobalFree(h), 0);
            EXPECT_TRUE(alive.expired());
        } else {
            EXPECT_EQ(GlobalFree(h), 0);
            EXPECT_EQ(bytes->text, want) << "the maker's share reads them still";
            EXPECT_EQ(GlobalFree(h), h) << "a second free is refused";
            EXPECT_EQ(bytes.use_count(), 1);
        }
        EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    }
    // A session that ends with the block alive lets go of it too.
    auto bytes = std::make_shared<Bytes>(Text(10));
    std::weak_ptr<Bytes> alive = bytes;
    ASSERT_GE(GlobalAllocShared(bytes, bytes->data(), bytes->size(), GMEM_MOVEABLE), 32);
    bytes.reset();
    EndSession();
    EXPECT_TRUE(alive.expired());
}

TEST(SharedBlock, ResizedItBecomesAnArrayOfItsOwn) {
    StartSession({});
    for (DWORD size : {DWORD(200000), DWORD(5)}) {
        SCOPED_TRACE(size);
        auto bytes = std::make_shared<Bytes>(Text(100000));
        const std::string want = bytes->text;
        HGLOBAL h = GlobalAllocShared(bytes, bytes->data(), bytes->size(), GMEM_MOVEABLE);
        ASSERT_GE(h, 32);
        ASSERT_EQ(GlobalReAlloc(h, size, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
        EXPECT_EQ(bytes.use_count(), 1) << "its share is given up";
        char *p = (char *)GlobalLock(h);
        EXPECT_NE(p, bytes->data());
        size_t kept = size < want.size() ? size : want.size();
        EXPECT_EQ(std::string(p, kept), want.substr(0, kept));
        if (size > want.size()) {
            EXPECT_EQ(std::string(p + want.size(), size - want.size()), std::string(size - want.size(), '\0'));
        }
        p[0] = 'Z';
        GlobalUnlock(h);
        EXPECT_EQ(bytes->text, want) << "the maker's bytes stay as they were";
        GlobalFree(h);
    }
    // No room for the block: the maker's share is all there is.
    AllocFaults faults;
    faults.failNth = 1;
    SetAllocFaults(faults);
    auto bytes = std::make_shared<Bytes>(Text(10));
    EXPECT_EQ(GlobalAllocShared(bytes, bytes->data(), bytes->size(), GMEM_MOVEABLE), 0);
    EXPECT_EQ(bytes.use_count(), 1);
    SetAllocFaults({});
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    EndSession();
}

}  // namespace
