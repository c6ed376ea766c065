// The test settings file "quillpadconfig.txt" beside the executable: the connection dialog's
// last settings and the screen positions of the dialogs.
#include <QComboBox>

#include <string>
#include <vector>

#include "dialogkit/private_profile.h"
#include "info_dlg.h"
#include "lumo_dlg.h"

using dialogkit::GetPrivateProfileInt;
using dialogkit::GetPrivateProfileString;
using dialogkit::ProfileEntry;

namespace {

const char kProduct[] = "Product";
const char kInfoDlg[] = "infoDlg";
const char kLumoDlg[] = "_LumoDlg";

QString ReadText(const char* key, const QString& fallback, const std::string& path) {
  return QString::fromStdString(
      GetPrivateProfileString(kProduct, key, fallback.toStdString(), path));
}

ProfileEntry Text(const char* key, const QString& value) { return {kProduct, key, value.toStdString()}; }

ProfileEntry Number(const char* section, const char* key, int value) {
  return {section, key, std::to_string(value)};
}

// The saved position is that of the frame, as the close takes it. One whose title bar would be
// on no screen (a screen unplugged since, a smaller one) gives way to the nearest screen.
void Place(dialogkit::Dialog* window, const char* section, const std::string& path) {
  const int left = GetPrivateProfileInt(section, "left", 0, path);
  const int top = GetPrivateProfileInt(section, "top", 0, path);
  window->RestoreFramePosition(QPoint(left, top));
  window->lower();
}

void SavePlace(const QWidget* window, const char* section, std::vector<ProfileEntry>& entries) {
  const QPoint corner = window->frameGeometry().topLeft();
  entries.push_back(Number(section, "top", corner.y()));
  entries.push_back(Number(section, "left", corner.x()));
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
  // All keys in one replacement of the file: the close writes all of them or none.
  std::vector<ProfileEntry> entries;
  SavePlace(this, kInfoDlg, entries);
  if (m_pLastDlg) SavePlace(m_pLastDlg, kLumoDlg, entries);
  entries.push_back(Text("ProductName", m_strProduct));
  entries.push_back(Text("IP", m_strIp));
  entries.push_back(Number(kProduct, "CmdPort", m_nCmdPort));
  entries.push_back(Text("PortName", m_strPortName));
  entries.push_back(Text("BaudRate", m_strBaudRate));
  entries.push_back(Text("Parity", m_strParity));
  entries.push_back(Text("StopBits", m_strStopBits));
  entries.push_back(Number(kProduct, "DeviceId", static_cast<int>(m_nDeviceId)));
  entries.push_back(Number(kProduct, "ConnType", m_nConnType));
  entries.push_back(Text("LocalIP", m_strLocalIp));
  dialogkit::WritePrivateProfileStrings(entries, m_strConfigPath);
}

void CInfoDlg::RestoreWindowPositions() {
  Place(this, kInfoDlg, m_strConfigPath);
  if (m_pLastDlg) Place(m_pLastDlg, kLumoDlg, m_strConfigPath);
}
