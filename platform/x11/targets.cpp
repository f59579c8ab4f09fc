#include "targets.h"

#include <algorithm>
#include <cstring>

namespace win16::x11 {

const std::vector<ForeignTarget> &ForeignTargets() {
    static const std::vector<ForeignTarget> table = {
        // The texts, best first: UTF-8 under either name, then Latin-1.
        {"UTF8_STRING", Offer::Text},
        {"text/plain;charset=utf-8", Offer::Text},
        {"STRING", Offer::Text, true},
        // Password managers mark what they copy, whatever the value: such
        // a copy is never read, and so never kept or handed on.
        {"x-kde-passwordManagerHint", Offer::Secret},
        // File managers' copies: the files are what is pasted.
        {"text/uri-list", Offer::Files},
        {"x-special/gnome-copied-files", Offer::Files},
        {"application/x-kde-cutselection", Offer::Files},
        // An image, with a text beside it or not.
        {"image/*", Offer::Image},
    };
    return table;
}

namespace {

const ForeignTarget *Find(std::string_view name) {
    for (const ForeignTarget &t : ForeignTargets()) {
        size_t n = std::strlen(t.name);
        if (n && t.name[n - 1] == '*' ? name.substr(0, n - 1) == std::string_view(t.name, n - 1) : name == t.name)
            return &t;
    }
    return nullptr;
}

}  // namespace

bool IsLatin1Target(std::string_view name) {
    const ForeignTarget *t = Find(name);
    return t && t->latin1;
}

Judgement JudgeOffer(const std::vector<std::string> &names) {
    bool secret = false, files = false, image = false;
    std::vector<const ForeignTarget *> texts;
    for (const std::string &n : names) {
        const ForeignTarget *t = Find(n);
        if (!t) continue;
        switch (t->offer) {
        case Offer::Secret: secret = true; break;
        case Offer::Files: files = true; break;
        case Offer::Image: image = true; break;
        case Offer::Text:
            if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
            break;
        case Offer::Other: break;
        }
    }
    Judgement j;
    // A secret first: whatever else it offers, it is not read.
    if (secret) {
        j.verdict = Verdict::Secret;
    } else if (files) {
        j.verdict = Verdict::Files;
    } else if (image) {
        j.verdict = Verdict::Image;
    } else if (!texts.empty()) {
        j.verdict = Verdict::Text;
        // In the table's order, the best first.
        std::sort(texts.begin(), texts.end());
        for (const ForeignTarget *t : texts) j.texts.emplace_back(t->name);
    }
    return j;
}

const std::vector<OwnTarget> &OwnTargets() {
    // TEXT lets the owner choose; UTF-8 it is. STRING only for a text
    // Latin-1 holds.
    static const std::vector<OwnTarget> table = {
        {"TARGETS", Answer::Targets, "ATOM"},
        {"TIMESTAMP", Answer::Timestamp, "INTEGER"},
        {"MULTIPLE", Answer::Multiple, "ATOM_PAIR"},
        {"UTF8_STRING", Answer::Utf8, "UTF8_STRING"},
        {"text/plain;charset=utf-8", Answer::Utf8, "text/plain;charset=utf-8"},
        {"TEXT", Answer::Utf8, "UTF8_STRING"},
        {"STRING", Answer::Latin1, "STRING"},
    };
    return table;
}

}  // namespace win16::x11
