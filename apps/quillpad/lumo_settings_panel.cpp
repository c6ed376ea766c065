// The module settings panels of the test dialog: "通用参数" (1008, 1009), "采集参数" (1033, 1034),
// "RTU设置" (1131, 1132) and the module reset (1120).
#include "lumo_dlg.h"

void CLumoDlg::OnBnClickedReadNet() {}

void CLumoDlg::OnBnClickedWriteNet() {}

void CLumoDlg::OnBnClickedReadDaq() {}

void CLumoDlg::OnBnClickedWriteDaq() {}

void CLumoDlg::OnBnClickedReadRtu() {}

void CLumoDlg::OnBnClickedWriteRtu() {}

void CLumoDlg::OnBnClickedReset() {}
