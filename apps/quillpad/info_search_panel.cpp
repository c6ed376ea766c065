// The device search panel of the connection dialog: button 1015 and window timer 0.
#include "info_dlg.h"

void CInfoDlg::OnBnClickedSearch() {}

void CInfoDlg::OnTimer(int id) { dialogkit::Dialog::OnTimer(id); }
