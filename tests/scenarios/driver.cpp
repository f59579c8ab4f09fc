#include "driver.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace scen {

namespace {

// The whole text through iconv, or nullopt when some of it has no form in
// the other code.
std::optional<std::string> Iconv(const char *to, const char *from, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return std::nullopt;
    std::string out(in.size() * 2 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char *dst = out.data() + done;
        size_t dstLeft = out.size() - done;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r != (size_t)-1) break;
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        out.resize(out.size() * 2);
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(done);
    return out;
}

}  // namespace

std::string ToProgram(const std::string &utf8) {
    // CP932, not SHIFT_JIS: the latter maps the backslash to a yen sign.
    auto cp932 = Iconv("CP932", "UTF-8", utf8);
    if (!cp932) {
        ADD_FAILURE() << "no code page 932 form: " << utf8;
        return "";
    }
    std::string out;
    for (char c : *cp932) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

std::string FromProgram(const std::string &cp932) {
    auto utf8 = Iconv("UTF-8", "CP932", cp932);
    if (!utf8) {
        ADD_FAILURE() << "not code page 932 text: " << cp932;
        return "";
    }
    std::string out;
    for (size_t i = 0; i < utf8->size(); ++i)
        if (!((*utf8)[i] == '\r' && i + 1 < utf8->size() && (*utf8)[i + 1] == '\n')) out += (*utf8)[i];
    return out;
}

namespace {

template <class F>
std::vector<std::string> Until(F read, const std::vector<std::string> &want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> got;
    while ((got = read()) != want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got;
}

}  // namespace

std::vector<std::string> Driver::LogWhen(const std::vector<std::string> &want, const std::string &base) const {
    return Until([&] { return Log(base); }, want);
}

std::vector<std::string> Driver::CallsWhen(const std::vector<std::string> &want, const std::string &base) const {
    return Until([&] { return Calls(base); }, want);
}

std::string Driver::TextFile(const std::string &name, const std::string &utf8) {
    std::string folder = dir_.Root() + "/files";
    std::filesystem::create_directories(folder);
    std::string path = folder + "/" + name;
    // As a desktop's text files are: code page 932 with bare LF line ends,
    // which the programs read as CR LF; the result goes back with LF.
    std::string text = ToProgram(utf8), lf;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    dir_.WriteFile(path, lf);
    return path;
}

}  // namespace scen
