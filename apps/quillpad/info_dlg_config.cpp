// The test settings file "quillpadconfig.txt" beside the executable: the connection dialog's
// last settings and the screen positions of the dialogs.
#include <QComboBox>

#include "dialogkit/private_profile.h"
#include "info_dlg.h"
#include "lumo_dlg.h"

using dialogkit::GetPrivateProfileInt;
using dialogkit::GetPrivateProfileString;
using dialogkit::WritePrivateProfileInt;
using dialogkit::WritePrivateProfileString;

namespace {

const char kProduct[] = "Product";
const char kInfoDlg[] = "infoDlg";
const char kLumoDlg[] = "_LumoDlg";

QString ReadText(const char* key, const QString& fallback, const std::string& path) {
  return QString::fromStdString(
      GetPrivateProfileString(kProduct, key, fallback.toStdString(), path));
}

void WriteText(const char* key, const QString& value, const std::string& path) {
  WritePrivateProfileString(kProduct, key, value.toStdString(), path);
}

void Place(QWidget* window, const char* section, const std::string& path) {
  const int left = GetPrivateProfileInt(section, "left", 0, path);
  const int top = GetPrivateProfileInt(section, "top", 0, path);
  window->move(left, top);
  window->lower();
}

void SavePlace(const QWidget* window, const char* section, const std::string& path) {
  const QPoint corner = window->frameGeometry().topLeft();
  WritePrivateProfileInt(section, "top", corner.y(), path);
  WritePrivateProfileInt(section, "left", corner.x(), path);
}

}  // namespace

void CInfoDlg::LoadConfig() {
  const std::string& path = m_strConfigPath;
  m_strProduct = ReadText("ProductName", "RX4070", path);
  m_strIp = ReadText("IP", "192.168.1.126", path);
  m_nCmdPort = GetPrivateProfileInt(kProduct, "CmdPort", 502, path);
  m_strPortName = ReadText("PortName", "COM1", path);
  m_strBaudRate = ReadText("BaudRate", "9600", path);
  m_strParity = ReadText("Parity", "N", path);
  m_strStopBits = ReadText("StopBits", "1", path);
  m_nDeviceId = static_cast<unsigned>(GetPrivateProfileInt(kProduct, "DeviceId", 1, path));
  m_nConnType = GetPrivateProfileInt(kProduct, "ConnType", 0, path);
  m_strLocalIp = ReadText("LocalIP", m_cbLocalIp->currentText(), path);
  UpdateData(false);
}

void CInfoDlg::SaveConfig() {
  const std::string& path = m_strConfigPath;
  SavePlace(this, kInfoDlg, path);
  if (m_pLastDlg) SavePlace(m_pLastDlg, kLumoDlg, path);
  WriteText("ProductName", m_strProduct, path);
  WriteText("IP", m_strIp, path);
  WritePrivateProfileInt(kProduct, "CmdPort", m_nCmdPort, path);
  WriteText("PortName", m_strPortName, path);
  WriteText("BaudRate", m_strBaudRate, path);
  WriteText("Parity", m_strParity, path);
  WriteText("StopBits", m_strStopBits, path);
  WritePrivateProfileInt(kProduct, "DeviceId", static_cast<int>(m_nDeviceId), path);
  WritePrivateProfileInt(kProduct, "ConnType", m_nConnType, path);
  WriteText("LocalIP", m_strLocalIp, path);
}

void CInfoDlg::RestoreWindowPositions() {
  Place(this, kInfoDlg, m_strConfigPath);
  if (m_pLastDlg) Place(m_pLastDlg, kLumoDlg, m_strConfigPath);
}
