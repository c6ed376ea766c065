// The device search panel of the connection dialog: button 1015 and window timer 0. The
// button's caption alone tells whether a search runs.
#include <QComboBox>

#include "info_dlg.h"

namespace {

constexpr int kSearchTick = 0;
// The longest reply text the library keeps, with its terminator.
constexpr std::size_t kReplyBuffer = 1024;

const QString& Searching() {
  static const QString caption = QString::fromUtf8("停止搜索设备");
  return caption;
}

}  // namespace

void CInfoDlg::OnBnClickedSearch() {
  UpdateData(true);
  if (ItemText(1015) == Searching()) {
    Kvlab_NetStopSeekDevice();
    KillTimer(kSearchTick);
    SetItemText(1015, QString::fromUtf8("重新搜索设备"));
    return;
  }
  Kvlab_NetStartSeekDevice(static_cast<unsigned>(m_cbLocalIp->currentIndex()));
  SetTimer(kSearchTick, 1000);
  SetItemText(1015, Searching());
  OnBnClickedClear();
  m_foundDevices.clear();
}

void CInfoDlg::OnTimer(int id) {
  const int found = Kvlab_NetDeviceFoundCount();
  if (found != m_foundDevices.size()) {
    m_foundDevices.clear();
    const QString typed = m_cbIp->currentText();
    m_cbIp->clear();
    m_cbIp->setEditText(typed);
    for (int i = 0; i < found; ++i) {
      char text[kReplyBuffer] = {};
      Kvlab_NetDeviceInfoFound(static_cast<unsigned>(i), text);
      text[kReplyBuffer - 1] = '\0';
      AppendLog("%s", text);
      m_foundDevices << QString::fromUtf8(text);
      char address[kReplyBuffer] = {};
      Kvlab_NetDeviceIpFound(static_cast<unsigned>(i), address);
      address[kReplyBuffer - 1] = '\0';
      m_cbIp->addItem(QString::fromUtf8(address));
    }
    if (found != 0) m_cbIp->setCurrentIndex(0);
  }
  dialogkit::Dialog::OnTimer(id);
}
