// The digital I/O and watchdog panel of the test dialog: input boxes 1035 on, output boxes 1076
// on, the reads (1116, 1126), timed reading (1123, timer 0), the output pattern (1124) and the
// communication watchdog (1121, 1122, timer 1).
#include "lumo_dlg.h"

void CLumoDlg::OnBnClickedReadDiOnce() {}

void CLumoDlg::OnBnClickedReadAll() {}

void CLumoDlg::OnBnClickedTimedRead() {}

void CLumoDlg::OnBnClickedDo(int) {}

void CLumoDlg::OnCbnSelchangeDoPattern() {}

void CLumoDlg::OnBnClickedWatchdog() {}

void CLumoDlg::OnTimer(int id) { dialogkit::Dialog::OnTimer(id); }
