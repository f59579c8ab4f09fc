// The targets of CLIPBOARD the bridge knows, in one table each way: what the
// targets another program offers tell of its copy, and how each target we
// offer is answered.
#pragma once

#include "clipboard_source.h"

#include <string>
#include <string_view>
#include <vector>

namespace win16::x11 {

// What one target offered by another program says of its copy.
enum class Offer { Other, Text, Secret, Files, Image };

struct ForeignTarget {
    const char *name;  // a name ending in '*' stands for every name it begins
    Offer offer;
    bool latin1 = false;  // a text target in ISO 8859-1 rather than UTF-8
};

// Best text first: the first text target of this table that a copy offers
// is the one asked for, then the next.
const std::vector<ForeignTarget> &ForeignTargets();

// What a copy is, from the names of the targets its owner offers.
struct Judgement {
    Verdict verdict = Verdict::NoText;
    // With Verdict::Text: the text targets to ask for, best first.
    std::vector<std::string> texts;
};
Judgement JudgeOffer(const std::vector<std::string> &names);

// Whether the text target `name` is ISO 8859-1.
bool IsLatin1Target(std::string_view name);

// How a target of ours is answered.
enum class Answer { Targets, Timestamp, Multiple, Utf8, Latin1 };

struct OwnTarget {
    const char *name;
    Answer answer;
    const char *type;  // the type of the answer's property
};
const std::vector<OwnTarget> &OwnTargets();

}  // namespace win16::x11
