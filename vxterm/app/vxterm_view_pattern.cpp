#include "vxterm_view.h"

void CVxTermView::OnSendPattern() {}
