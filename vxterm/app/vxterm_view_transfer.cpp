#include "vxterm_view.h"

void CVxTermView::OnFileTransfer() {}
