#include "dialog_state.h"

namespace win16 {

void DialogStateDeleter::operator()(DialogState *p) const { delete p; }

DialogState &Dialogs() {
    UserState &u = User();
    if (!u.dialogs) u.dialogs.reset(new DialogState);
    return *u.dialogs;
}

}  // namespace win16
