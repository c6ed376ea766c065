// The loop-back tests of the test dialog: 1133 over all channels, 1136 channel by channel, with
// the cycle count 1134 and the pause 1135.
#include "lumo_dlg.h"

void CLumoDlg::OnBnClickedAutoTest() {}

void CLumoDlg::OnBnClickedSingleChTest() {}
