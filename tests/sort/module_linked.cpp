// Until the layer can load libraries: the sort sources linked in, with the
// settings set directly and beeps counted here.
#include "sort_support.h"

SORTSETTINGS SortSettings;
SORTSETTINGS editSettings;

static size_t nBeeps;
extern "C" void MessageBeep(UINT) { ++nBeeps; }

namespace sorttest {

size_t Beeps() { return nBeeps; }
void SortTest::UseSettings(const SORTSETTINGS &s) { SortSettings = s; }
HGLOBAL SortTest::Convert(HGLOBAL hText) { return CONVERT(&info, hText, MODE_CLIPBOARD); }

}  // namespace sorttest
