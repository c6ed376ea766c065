#include "lumo_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "info_dlg.h"

CLumoApp theApp;

namespace {
const char kFrameworkTranslation[] = "qtbase_zh_CN";
}  // namespace

// Qt's Chinese translation, from the folder the framework keeps its translations in. Without it
// its texts stay in English. Loaded once; it lives as long as the application object.
void LoadFrameworkTranslation() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr ||
      application->findChild<QTranslator*>(kFrameworkTranslation, Qt::FindDirectChildrenOnly) != nullptr) {
    return;
  }
  auto* translator = new QTranslator(application);
  translator->setObjectName(kFrameworkTranslation);
  if (translator->load(kFrameworkTranslation, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

bool CLumoApp::InitInstance() {
  // Qt needs no control classes or libraries loaded before a dialog is made; its start-up of
  // the application is the language of its own texts.
  LoadFrameworkTranslation();
  CInfoDlg dialog;
  dialog.DoModal();
  return false;
}
