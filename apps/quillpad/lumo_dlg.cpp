/*
 * Runs the test dialog for one open connection. The constructor takes the address from the
 * connection dialog, ConnectMessageMap ties control ids to handlers, and DoDataExchange binds the
 * boxes and fields. OnInitDialog sizes the channel arrays from the device before the base start-up
 * fills them. The connect toggle keeps m_bConnected for the screen and m_bConnectRequested for
 * what kvlab counted, and the close gives back only the latter. The device handle sits in the
 * connection dialog's m_mapDevice under m_strConnect; the close deletes it there and nulls the
 * handle of the dialog kept under the same key.
 */
#include "lumo_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

#include "dialogkit/data_exchange.h"
#include "info_dlg.h"
#include "resources.h"

// A connection type other than 0 takes the port name as the address, and 0 takes the IP. Nothing
// here sets m_strConnect or m_hDevice, so the creator fills them before the dialog starts.
CLumoDlg::CLumoDlg(CInfoDlg* owner)
    : dialogkit::Dialog(LumoDlgResource(), owner),
      m_pInfoDlg(owner),
      m_strAddress(owner->m_nConnType != 0 ? owner->m_strPortName : owner->m_strIp),
      m_nDeviceId(static_cast<int>(owner->m_nDeviceId)) {
  setWindowIcon(QApplication::windowIcon());
}

void CLumoDlg::ConnectMessageMap() {
  OnClicked(1119, [this] { OnBnClickedSaveSet(); });
  OnClicked(1008, [this] { OnBnClickedReadNet(); });
  OnClicked(1118, [this] { OnBnClickedConnect(); });
  OnClicked(1033, [this] { OnBnClickedReadDaq(); });
  OnClicked(1131, [this] { OnBnClickedReadRtu(); });
  OnClicked(1116, [this] { OnBnClickedReadDiOnce(); });
  // All 40 output ids, 1076 to 1115, get a handler, including those beyond the device's outputs;
  // OnBnClickedDo handles such an id without touching m_doState.
  for (int id = 1076; id < 1076 + kMaxChannels; ++id) {
    OnClicked(id, [this, id] { OnBnClickedDo(id); });
  }
  OnClicked(1123, [this] { OnBnClickedTimedRead(); });
  OnClicked(1126, [this] { OnBnClickedReadAll(); });
  if (auto* pattern = ItemAs<QComboBox>(1124)) {
    // Only the user's choice, as a selection set by the program notifies nothing.
    connect(pattern, &QComboBox::activated, this, [this] { OnCbnSelchangeDoPattern(); });
  }
  OnClicked(1009, [this] { OnBnClickedWriteNet(); });
  OnClicked(1132, [this] { OnBnClickedWriteRtu(); });
  OnClicked(1121, [this] { OnBnClickedWatchdog(); });
  OnClicked(1120, [this] { OnBnClickedReset(); });
  OnClicked(1133, [this] { OnBnClickedAutoTest(); });
  OnClicked(1034, [this] { OnBnClickedWriteDaq(); });
  OnClicked(1136, [this] { OnBnClickedSingleChTest(); });
}

void CLumoDlg::DoDataExchange(dialogkit::DataExchange& dx) {
  // Only the first m_nDiCount input ids (from 1035) and m_nDoCount output ids (from 1076) are
  // bound, into vectors that OnInitDialog sized before the exchange.
  for (int i = 0; i < m_nDiCount; ++i) dx.Bind(1035 + i, m_diBoxes[static_cast<std::size_t>(i)]);
  for (int i = 0; i < m_nDoCount; ++i) dx.Bind(1076 + i, m_doBoxes[static_cast<std::size_t>(i)]);
  dx.Int(1130, m_nDeviceId);
  // The id may be 1 to 253 here; the RTU write narrows the id it sends to 1 to 247.
  dx.MinMaxInt(m_nDeviceId, 1, 253);
  dx.Bind(1010, m_cbStartCh);
  dx.Bind(1011, m_cbChCount);
  dx.Bind(1127, m_cbStopBits);
  dx.Bind(1128, m_cbParity);
  dx.Bind(1129, m_cbBaudRate);
  dx.Bind(1124, m_cbDoPattern);
  dx.Bind(1125, m_editDiHex);
  dx.Bind(1121, m_chkWatchdog);
  dx.Int(1134, m_nTestCount);
  dx.Int(1135, m_nTestDelayMs);
}

bool CLumoDlg::OnInitDialog() {
  Kvlab_DebugPrint("%s________________________________________________________\n",
                   "CLumoDlg::OnInitDialog");
  // A device with more channels than the dialog has boxes is served on its first ones.
  m_nDiCount = std::clamp(Kvlab_DiGetChMaxCount(m_hDevice), 0, kMaxChannels);
  m_diBoxes.assign(static_cast<std::size_t>(m_nDiCount), nullptr);
  m_nDoCount = std::clamp(Kvlab_DoGetChMaxCount(m_hDevice), 0, kMaxChannels);
  m_doBoxes.assign(static_cast<std::size_t>(m_nDoCount), nullptr);
  m_doState.assign(static_cast<std::size_t>(m_nDoCount), 0);

  // The base start-up runs the exchange that fills the box pointers, so the loops below must come
  // after it.
  dialogkit::Dialog::OnInitDialog();

  // With 16 inputs the start list reads DI0 to DI15 and the count list 1 to 16, so a count sits at
  // index count - 1.
  for (int i = 0; i < m_nDiCount; ++i) {
    const QString name = QString::asprintf("DI%d", i);
    m_diBoxes[static_cast<std::size_t>(i)]->setText(name);
    m_cbStartCh->addItem(name);
    m_cbChCount->addItem(QString::asprintf("%d", i + 1));
  }
  for (int i = 0; i < m_nDoCount; ++i) {
    m_doBoxes[static_cast<std::size_t>(i)]->setText(QString::asprintf("DO%d", i));
  }

  OnBnClickedConnect();

  m_cbDoPattern->setCurrentIndex(0);
  SetItemText(1122, QString::number(5));
  OnBnClickedReadRtu();
  return true;
}

void CLumoDlg::OnBnClickedConnect() {
  QString title;
  if (m_bConnected) {
    Kvlab_NeedConnect(m_hDevice, 0);
    m_bConnectRequested = false;
    title = QString::fromUtf8("%1:连接断开").arg(m_strConnect);
    SetItemText(1118, QString::fromUtf8("连接"));
    m_bConnected = false;
  } else {
    const KvError requested = Kvlab_NeedConnect(m_hDevice, 1);
    // kvlab counts only a connect that it accepted. One it refused (a serial port that cannot
    // be opened) leaves nothing to give back: a disconnect for it would take the count of
    // another device on the same line.
    if (requested == 0) m_bConnectRequested = true;
    const KvError state = Kvlab_GetErrorCode(m_hDevice);
    // A serial port that cannot be opened shows only in the result of the connect.
    if (requested != 0) {
      m_pInfoDlg->AppendLog("%04d, Kvlab_NeedConnect: %x", 432, requested);
      title = QString::fromUtf8("%1:连接失败").arg(m_strConnect);
    } else if (state != 0) {
      m_pInfoDlg->AppendLog("%04d, Kvlab_GetErrorCode: %x", 432, state);
      title = QString::fromUtf8("%1:连接失败").arg(m_strConnect);
    } else {
      title = QString::fromUtf8("%1:连接成功").arg(m_strConnect);
      SetItemText(1118, QString::fromUtf8("断开"));
      m_bConnected = true;
    }
  }
  setWindowTitle(title);
  // A successful connect refreshes the network, acquisition and serial panels; a disconnect or a
  // failed connect reads nothing.
  if (m_bConnected) {
    OnBnClickedReadNet();
    OnBnClickedReadDaq();
    OnBnClickedReadRtu();
  }
}

void CLumoDlg::OnBnClickedSaveSet() { Kvlab_SaveDeviceSet(m_hDevice, nullptr); }

void CLumoDlg::OnClose() {
  // Timer 0 is the timed input read and timer 1 the watchdog display.
  KillTimer(0);
  KillTimer(1);
  // A loop-back test running inside processEvents sees this after its current cycle and stops.
  m_bTestIdle = true;
  if (m_bConnectRequested) {
    Kvlab_NeedConnect(m_hDevice, 0);
    m_bConnectRequested = false;
    m_bConnected = false;
  }
  auto& devices = m_pInfoDlg->m_mapDevice;
  const auto open = devices.find(m_strConnect);
  if (open != devices.end()) {
    Kvlab_Delete(open->second);
    const auto dialog = m_pInfoDlg->m_mapDlg.find(m_strConnect);
    // The handle of the dialog kept under the same key is nulled so that nothing calls kvlab with
    // the deleted device.
    if (dialog != m_pInfoDlg->m_mapDlg.end()) dialog->second->m_hDevice = nullptr;
    devices.erase(open);
  } else {
    m_pInfoDlg->AppendLog("%s already close", m_strConnect.toUtf8().constData());
  }
  dialogkit::Dialog::OnClose();
}
