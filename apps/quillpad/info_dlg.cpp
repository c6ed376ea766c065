/*
 * The program's main connection dialog. OnInitDialog lists products, local addresses and serial
 * ports from the Kvlab library, loads the saved settings, opens a connection with them, then
 * restores window positions. OnBnClickedConnect reads the controls, builds a connection string,
 * and uses it as the key under which one device handle and one modeless test dialog are kept.
 * AppendLog formats into a log pane capped at kLogLines lines. OnClose saves the settings, closes
 * the test dialogs and deletes the handles still held.
 */
#include "info_dlg.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "dialogkit/data_exchange.h"
#include "lumo_dlg.h"
#include "module_dir.h"
#include "resources.h"

namespace {
// UTF-8 bytes, as Kvlab_Create takes the key and as AppendLog prints it with %s.
QByteArray Bytes(const QString& text) { return text.toUtf8(); }

// The device ids a serial line addresses; the driver refuses the others, so a connection made
// with one would reach nothing.
constexpr unsigned kMaxLineDeviceId = 247;
bool LineDeviceId(unsigned id) { return id >= 1 && id <= kMaxLineDeviceId; }
}  // namespace

CInfoDlg::CInfoDlg(QWidget* parent) : dialogkit::Dialog(InfoDlgResource(), parent) {}

void CInfoDlg::ConnectMessageMap() {
  OnClicked(1012, [this] { OnBnClickedConnect(); });
  OnClicked(1013, [this] { OnBnClickedClear(); });
  OnClicked(1015, [this] { OnBnClickedSearch(); });
}

void CInfoDlg::DoDataExchange(dialogkit::DataExchange& dx) {
  dx.Bind(1010, m_log);
  dx.Text(1055, m_strProduct);
  dx.Text(1109, m_strIp);
  dx.Int(1075, m_nCmdPort);
  dx.Bind(1055, m_cbProduct);
  dx.Bind(1036, m_cbLocalIp);
  dx.Bind(1061, m_cbPortName);
  dx.UInt(1025, m_nDeviceId);
  dx.MinMaxUInt(m_nDeviceId, 1, kMaxLineDeviceId);
  dx.Bind(1063, m_cbStopBits);
  dx.Bind(1062, m_cbParity);
  dx.Bind(1064, m_cbBaudRate);
  dx.Bind(1109, m_cbIp);
  dx.Bind(1056, m_cbConnType);
  // By index, not text: GetConnectString treats 0 as Ethernet and any other index as serial.
  dx.ComboIndex(1056, m_nConnType);
  dx.Text(1061, m_strPortName);
  dx.Text(1064, m_strBaudRate);
  dx.Text(1062, m_strParity);
  dx.Text(1063, m_strStopBits);
  dx.Text(1036, m_strLocalIp);
}

bool CInfoDlg::OnInitDialog() {
  dialogkit::Dialog::OnInitDialog();
  // Each line ends with a line break, after which the pane holds one empty block more.
  if (m_log) m_log->setMaximumBlockCount(kLogLines + 1);

  int productCount = 0;
  // Count only; on an error the loop still runs over whatever productCount holds, 0 unless the
  // call set it.
  const KvError listed = Kvlab_GetSupportedProduct(nullptr, &productCount);
  if (listed != 0) AppendLog("Kvlab_GetSupportedDevice err:%x", listed);
  for (int i = 0; i < productCount; ++i) {
    char name[64] = {};
    Kvlab_GetProductName(static_cast<unsigned>(i), name);
    // Terminated at the last byte whatever the call wrote, so reading the name stays inside the
    // buffer.
    name[sizeof name - 1] = '\0';
    const int devices = Kvlab_GetDeviceCount(name);
    Kvlab_DebugPrint("%s________________________________________________________productCount:%d, i:%d,%s\n",
                     "CInfoDlg::OnInitDialog", productCount, i, name);
    // Only products with a nonzero device count are offered.
    if (devices != 0) m_cbProduct->addItem(QString::fromUtf8(name));
  }

  const int localCount = Kvlab_NetGetLocalCount();
  for (int i = 0; i < localCount; ++i) {
    char address[256] = {};
    Kvlab_NetGetLocalInfo(static_cast<unsigned>(i), address);
    address[sizeof address - 1] = '\0';
    m_cbLocalIp->addItem(QString::fromUtf8(address));
  }
  // The last address is selected: with three addresses, index 2.
  if (localCount != 0) m_cbLocalIp->setCurrentIndex(localCount - 1);

  const int portCount = Kvlab_SerialGetPortCount();
  for (int i = 0; i < portCount; ++i) {
    char port[256] = {};
    const auto result = static_cast<int>(Kvlab_SerialGetPortName(static_cast<unsigned>(i), port));
    // A negative result ends the listing; ports added before it stay.
    if (result < 0) {
      AppendLog("Kvlab_GetSerialPortName error:%d", result);
      break;
    }
    port[sizeof port - 1] = '\0';
    m_cbPortName->addItem(QString::fromUtf8(port));
  }
  if (portCount > 0) m_cbPortName->setCurrentIndex(0);

  // Default selections by position in the resource's lists; the saved texts loaded next may
  // replace them.
  m_cbStopBits->setCurrentIndex(0);
  m_cbParity->setCurrentIndex(2);
  m_cbBaudRate->setCurrentIndex(2);

  m_strConfigPath = GetModuleDir() + "quillpadconfig.txt";
  LoadConfig();
  // The saved name exactly, also when a longer list item begins with it.
  m_cbProduct->setEditText(m_strProduct);

  // Connects with the loaded settings and creates m_pLastDlg, which RestoreWindowPositions then
  // places; called after it, the test dialog would keep its default place.
  OnBnClickedConnect();

  RestoreWindowPositions();
  return true;
}

QString CInfoDlg::GetConnectString() const {
  if (m_nConnType == 0) {
    return m_strProduct + "," + m_strIp + "," + QString::number(m_nCmdPort);
  }
  return m_strProduct + "," + QString::number(m_nDeviceId) + "," + m_strPortName + "," +
         m_strBaudRate + "," + m_strParity + "," + m_strStopBits;
}

void CInfoDlg::OnBnClickedConnect() {
  // Controls into members first, so the key matches what the dialog shows.
  UpdateData(true);
  // A serial connection with an id the line cannot address is not made: the exchange has
  // named the range already. An Ethernet connection does not use the id.
  if (m_nConnType != 0 && !LineDeviceId(m_nDeviceId)) return;
  const QString key = GetConnectString();
  // An equal string is taken as the same connection and only logged.
  if (m_mapDevice.count(key) != 0) {
    AppendLog("%s already connected", Bytes(key).constData());
    return;
  }
  KvlabDevice* handle = nullptr;
  const KvError created = Kvlab_Create(Bytes(key).constData(), &handle);
  if (created != 0) {
    AppendLog("Kvlab_Create error:%08x", created);
    return;
  }
  m_mapDevice[key] = handle;
  auto* dialog = new CLumoDlg(this);
  m_mapDlg[key] = dialog;
  dialog->m_strConnect = key;
  dialog->m_hDevice = m_mapDevice[key];
  dialog->Create();
  dialog->show();
  // The newest test dialog is the one whose position SaveConfig stores.
  m_pLastDlg = dialog;
}

void CInfoDlg::AppendLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // Measured on a copy, as vsnprintf uses up the va_list it is given and the second pass needs
  // args intact. "err:%x" with 255 gives 6, a buffer of 7.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // At least one byte, so a failed or empty format leaves an empty string.
  std::vector<char> line(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);

  if (!m_log) return;
  QPlainTextEdit* pane = m_log;
  // To the end first, so the line is appended even after the user has clicked inside the pane.
  pane->moveCursor(QTextCursor::End);
  pane->insertPlainText(QString::fromUtf8(line.data()) + "\n");
  // Posted, as the pane lays its text out before the scroll range is known.
  QTimer::singleShot(0, pane, [pane] {
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
  });
}

void CInfoDlg::OnBnClickedClear() {
  if (m_log) m_log->setPlainText(QString());
}

void CInfoDlg::OnClose() {
  // Before the dialogs close, as it reads the last test dialog's frame.
  SaveConfig();
  // Test dialogs close before the handles they were given are deleted.
  for (const auto& [key, dialog] : m_mapDlg) dialog->SendClose();
  for (const auto& [key, handle] : m_mapDevice) Kvlab_Delete(handle);
  m_mapDevice.clear();
  dialogkit::Dialog::OnClose();
}
