#pragma once
// The test dialog of one open connection: its frame (channel boxes, start-channel and count
// lists, the connect toggle, the save of the device settings file, the close) and the panels
// inside it, whose handlers live in files of their own.
#include <kvlab/kvlab.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "dialogkit/dialog.h"

class CInfoDlg;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CLumoDlg : public dialogkit::Dialog {
 public:
  // The dialog serves this many inputs and outputs at most: it has as many boxes of each.
  static constexpr int kMaxChannels = 40;

  explicit CLumoDlg(CInfoDlg* owner);

  void OnBnClickedConnect();
  void OnBnClickedSaveSet();

  // Module settings panels.
  void OnBnClickedReadNet();
  void OnBnClickedWriteNet();
  void OnBnClickedReadDaq();
  void OnBnClickedWriteDaq();
  void OnBnClickedReadRtu();
  void OnBnClickedWriteRtu();
  void OnBnClickedReset();
  // Digital I/O and watchdog panel.
  void OnBnClickedReadDiOnce();
  void OnBnClickedReadAll();
  void OnBnClickedTimedRead();
  void OnBnClickedDo(int id);
  void OnCbnSelchangeDoPattern();
  void OnBnClickedWatchdog();
  // Shows the inputs in their boxes and as one hexadecimal number in 1125.
  void ShowDiState(const std::vector<std::uint8_t>& states);
  // Loop-back tests.
  void OnBnClickedAutoTest();
  void OnBnClickedSingleChTest();

  CInfoDlg* m_pInfoDlg;
  KvlabDevice* m_hDevice = nullptr;
  QString m_strConnect;
  QString m_strAddress;
  int m_nDeviceId;
  int m_nDiCount = 0;
  int m_nDoCount = 0;
  std::vector<QCheckBox*> m_diBoxes;
  std::vector<QCheckBox*> m_doBoxes;
  std::vector<std::uint8_t> m_doState;
  bool m_bConnected = false;
  // A connect that Kvlab_NeedConnect accepted (also one whose module is not reached yet) and
  // that no disconnect has given back: the close disconnects only then.
  bool m_bConnectRequested = false;
  bool m_bTestIdle = true;
  int m_nTestCount = 500;
  int m_nTestDelayMs = 0;

  QComboBox* m_cbStartCh = nullptr;
  QComboBox* m_cbChCount = nullptr;
  QComboBox* m_cbStopBits = nullptr;
  QComboBox* m_cbParity = nullptr;
  QComboBox* m_cbBaudRate = nullptr;
  QComboBox* m_cbDoPattern = nullptr;
  QLineEdit* m_editDiHex = nullptr;
  QCheckBox* m_chkWatchdog = nullptr;

 protected:
  void ConnectMessageMap() override;
  void DoDataExchange(dialogkit::DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnClose() override;
  void OnTimer(int id) override;

 private:
  using PatternOfCycle = std::function<const std::vector<std::uint8_t>&(int cycle)>;
  // The steps both loop-back tests share; progress(n) tells whether cycle n gets a line.
  void RunLoopbackTest(int button, const QString& idleCaption, const PatternOfCycle& pattern,
                       const std::function<bool(int)>& progress);
  void EndLoopbackTest(int button, const QString& idleCaption);
  // The output boxes from m_doState.
  void ShowDoState();
  void SelectItem(QComboBox* combo, int index);
  // A number into a field, in decimal.
  void SetItemInt(int id, long long value);
};
