#pragma once
// The connection dialog, the program's main window: the user picks a product and an Ethernet or
// serial connection and opens it; every open connection gets a modeless test dialog. It also
// holds the device search and the log pane that every dialog of the program writes to.
#include <kvlab/kvlab.h>

#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

#include "dialogkit/dialog.h"

class QComboBox;
class QPlainTextEdit;
class CLumoDlg;

class CInfoDlg : public dialogkit::Dialog {
 public:
  // The log pane keeps this many of the latest lines; older ones leave it from the top, so that
  // a test that runs for days keeps the program's memory flat.
  static constexpr int kLogLines = 2000;

  explicit CInfoDlg(QWidget* parent = nullptr);

  // One printf-style line into the log pane; dropped while the pane does not exist.
  void AppendLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  QString GetConnectString() const;

  void OnBnClickedConnect();
  void OnBnClickedClear();
  void OnBnClickedSearch();
  void LoadConfig();
  void SaveConfig();

  // Members, exchanged with the controls of the same numbers.
  QPointer<QPlainTextEdit> m_log;  // 1010
  QString m_strProduct;            // 1055
  QString m_strIp;                 // 1109
  int m_nCmdPort = 0;              // 1075
  unsigned m_nDeviceId = 0;        // 1025, 1 to 247
  int m_nConnType = 0;             // 1056 selection: 0 Ethernet, 1 serial
  QString m_strPortName;           // 1061
  QString m_strBaudRate;           // 1064
  QString m_strParity;             // 1062
  QString m_strStopBits;           // 1063
  QString m_strLocalIp;            // 1036
  std::string m_strConfigPath;

  // Open connections, keyed by connection string, and the test dialog made for each. A closed
  // dialog's key leaves m_mapDevice but stays in m_mapDlg until the key is opened again.
  std::map<QString, KvlabDevice*> m_mapDevice;
  std::map<QString, CLumoDlg*> m_mapDlg;
  CLumoDlg* m_pLastDlg = nullptr;
  QStringList m_foundDevices;

  QComboBox* m_cbProduct = nullptr;
  QComboBox* m_cbIp = nullptr;
  QComboBox* m_cbLocalIp = nullptr;
  QComboBox* m_cbPortName = nullptr;
  QComboBox* m_cbBaudRate = nullptr;
  QComboBox* m_cbParity = nullptr;
  QComboBox* m_cbStopBits = nullptr;
  QComboBox* m_cbConnType = nullptr;

 protected:
  void ConnectMessageMap() override;
  void DoDataExchange(dialogkit::DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnClose() override;
  void OnTimer(int id) override;

 private:
  // Window positions from the settings file: this dialog's and the last test dialog's.
  void RestoreWindowPositions();
};
