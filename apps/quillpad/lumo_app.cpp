#include "lumo_app.h"

#include "info_dlg.h"

CLumoApp theApp;

bool CLumoApp::InitInstance() {
  // Qt needs no control classes or libraries loaded before a dialog is made.
  CInfoDlg dialog;
  dialog.DoModal();
  return false;
}
