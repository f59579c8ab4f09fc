#include "uniq_fixture.h"

#include "uniq.h"

// Until the layer loads libraries and beeps, the module's sources are linked
// in and the beeps are counted here.
namespace {
int beeps = 0;
}
extern "C" void MessageBeep(UINT) { ++beeps; }
UNIQSETTINGS UniqSettings;
UNIQSETTINGS editSettings;

void UniqModule::SetUp() {
    win16::SessionOptions o;
    o.onBadHandle = [](const char *api, WORD h) { ADD_FAILURE() << api << " got bad handle " << h; };
    win16::StartSession(o);
    beeps = 0;
    UniqSettings = {};
}

void UniqModule::TearDown() { win16::EndSession(); }

void UniqModule::Use(bool global, bool negative) {
    UniqSettings.global = global;
    UniqSettings.negative = negative;
}

HGLOBAL UniqModule::Convert(HGLOBAL hText) { return CONVERT(nullptr, hText, MODE_CLIPBOARD); }

int UniqModule::Beeps() { return beeps; }
