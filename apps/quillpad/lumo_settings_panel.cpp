// The module settings panels of the test dialog: "通用参数" (1008, 1009), "采集参数" (1033, 1034),
// "RTU设置" (1131, 1132) and the module reset (1120).
#include <QCheckBox>
#include <QComboBox>
#include <QStringList>

#include <array>
#include <cstring>

#include "dialogkit/data_exchange.h"
#include "dialogkit/message_box.h"
#include "gbk_text.h"
#include "info_dlg.h"
#include "lumo_dlg.h"

namespace {

// The serial number and label as the module keeps them, in code page 936: block 11 takes 19
// bytes and block 12 nine, each followed by zero bytes.
constexpr int kSerialLimit = 19;
constexpr int kLabelLimit = 9;
constexpr unsigned kIdentityBuffer = 20;

// A byte buffer as text: up to its first zero byte, never beyond its end.
QByteArray Terminated(const char* buffer, std::size_t size) {
  return QByteArray(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

// The ids a serial line can address; the driver refuses the others, so a module given one of
// them would be lost to the bench.
constexpr int kMaxLineDeviceId = 247;

// The rates a module's serial line is written with: from the slowest to the fastest rate whose
// character time the driver knows, so that whatever rate a module is given, the bench can still
// open a line to it and keep that line's time.
constexpr int kMinLineBaud = 300;
constexpr int kMaxLineBaud = 921600;

// Fields that a write of the module's settings sends: a value out of its range would reach the
// module cut to its low bits, or as 0, and move it to an address nobody typed. Each takes the
// field's value, or refuses the field as the data exchange does, naming the range.
bool TakeNumber(dialogkit::Dialog& dialog, int id, int low, int high, int& value) {
  if (dialogkit::ParseInt(dialog.ItemText(id), value) && value >= low && value <= high) return true;
  dialogkit::RefuseField(dialog, id, dialogkit::RangeMessage(low, high));
  return false;
}

// A list's item by the text it shows: a typed text that is none of the items would otherwise
// send the item selected before, which the field no longer shows. Refused with the items named.
bool TakeItem(dialogkit::Dialog& dialog, QComboBox* combo, int id, int& index) {
  index = combo->findText(combo->currentText(), Qt::MatchExactly);
  if (index >= 0) return true;
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  dialogkit::RefuseField(dialog, id, QString::fromUtf8("请输入以下一项：%1。").arg(items.join(QString::fromUtf8("、"))));
  return false;
}

int HexDigit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// A MAC byte: one or two hexadecimal digits and nothing else.
bool TakeHexByte(dialogkit::Dialog& dialog, int id, std::uint8_t& value) {
  const QString text = dialog.ItemText(id);
  int byte = 0;
  bool valid = !text.isEmpty() && text.size() <= 2;
  for (int i = 0; valid && i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    valid = digit >= 0;
    byte = byte * 16 + digit;
  }
  if (valid) {
    value = static_cast<std::uint8_t>(byte);
    return true;
  }
  dialogkit::RefuseField(dialog, id, QString::fromUtf8("请输入一个介于 00 和 FF 之间的十六进制数。"));
  return false;
}

// The serial number as the module gives it back: a run of printable ASCII characters other than
// the space, which ends the number on a read, as any other byte does.
bool TakeSerialNumber(dialogkit::Dialog& dialog, int id, QByteArray& bytes) {
  const QString text = dialog.ItemText(id);
  bool printable = true;
  for (const QChar c : text) printable = printable && c.unicode() >= 0x21 && c.unicode() <= 0x7E;
  if (!printable) {
    dialogkit::RefuseField(dialog, id, QString::fromUtf8("序列号只能包含 ! 到 ~ 之间的 ASCII 字符!"));
    return false;
  }
  if (text.size() > kSerialLimit) {
    dialogkit::RefuseField(dialog, id, QString::fromUtf8("序列号长度不能超过19!"));
    return false;
  }
  bytes = text.toLatin1();
  return true;
}

// The label as the module gives it back: characters that code page 936 holds and that read back
// as they were typed, no control characters (a line break or a zero byte would end or break the
// text), and at most nine bytes, a Chinese character counting two. A longer label is refused
// rather than cut, as a cut could fall inside a character.
bool TakeLabel(dialogkit::Dialog& dialog, int id, QByteArray& bytes) {
  const QString text = dialog.ItemText(id);
  bool control = false;
  for (const QChar c : text) control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
  const QByteArray encoded = ToCodePage936(text);
  if (control || FromCodePage936(encoded) != text) {
    dialogkit::RefuseField(dialog, id, QString::fromUtf8("标签只能包含 GBK 编码中的文字，不能包含换行等控制字符!"));
    return false;
  }
  if (encoded.size() > kLabelLimit) {
    dialogkit::RefuseField(dialog, id, QString::fromUtf8("标签长度不能超过9!"));
    return false;
  }
  bytes = encoded;
  return true;
}

}  // namespace

void CLumoDlg::SetItemInt(int id, long long value) { SetItemText(id, QString::number(value)); }

void CLumoDlg::OnBnClickedReadNet() {
  const QByteArray address = m_strAddress.toUtf8();
  int ip[4] = {}, mask[4] = {}, gateway[4] = {}, mac[6] = {};
  int cmdPort = 0, dataPort = 0;
  KvError r = Kvlab_ReadClientNetInfo(m_hDevice, ip, mask, gateway, &cmdPort, &dataPort, mac);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_ReadClientNetInfo failed ret = %x", 356, address.constData(), r);
    return;
  }
  std::uint8_t dns[4] = {};
  r = Kvlab_ReadClientNetDNS(m_hDevice, dns);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_ReadClientNetDNS failed ret = %x", 363, address.constData(), r);
    return;
  }
  for (int k = 0; k < 4; ++k) {
    SetItemInt(1012 + k, ip[k]);
    SetItemInt(1016 + k, mask[k]);
    SetItemInt(1020 + k, gateway[k]);
    SetItemInt(1026 + k, dns[k]);
  }
  for (int k = 0; k < 6; ++k) SetItemText(1000 + k, QString::asprintf("%02X", static_cast<unsigned>(mac[k])));
  SetItemInt(1075, cmdPort);
  SetItemInt(1025, dataPort);

  std::uint8_t dhcp = 0;
  r = Kvlab_ReadClientDhcpTimeS(m_hDevice, &dhcp);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_ReadClientDhcpTimeS failed ret = %x", 383, address.constData(), r);
    return;
  }
  SetItemInt(1030, dhcp);

  char version[20] = {};
  Kvlab_ReadClientSoftVersion(m_hDevice, version);
  SetItemText(1031, QString::fromUtf8(Terminated(version, sizeof version)));
  char product[12] = {};
  Kvlab_ReadClientPruductName(m_hDevice, product);
  SetItemText(1032, QString::fromUtf8(Terminated(product, sizeof product)));

  char serial[21] = {};
  r = Kvlab_GetSerialNo(m_hDevice, serial);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_GetSerialNo failed ret = %x", 405, address.constData(), r);
    return;
  }
  SetItemText(1006, FromCodePage936(Terminated(serial, sizeof serial)));
  char label[20] = {};
  r = Kvlab_GetDeviceName(m_hDevice, label);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_GetDeviceName failed ret = %x", 412, address.constData(), r);
    return;
  }
  SetItemText(1007, FromCodePage936(Terminated(label, sizeof label)));
  m_pInfoDlg->AppendLog("网络参数读取成功");
}

void CLumoDlg::OnBnClickedWriteNet() {
  // Every field of the group is taken before the first call, so that a field that holds no
  // valid value stops the write before anything reaches the module.
  int dhcp = 0;
  int ip[4], mask[4], gateway[4];
  int cmdPort = 0, dataPort = 0;
  QByteArray serial, label;
  std::uint8_t mac[6];
  if (!TakeNumber(*this, 1030, 0, 255, dhcp)) return;
  for (const auto& [first, bytes] : {std::pair{1012, ip}, {1016, mask}, {1020, gateway}}) {
    for (int k = 0; k < 4; ++k) {
      if (!TakeNumber(*this, first + k, 0, 255, bytes[k])) return;
    }
  }
  if (!TakeNumber(*this, 1075, 0, 65535, cmdPort) || !TakeNumber(*this, 1025, 0, 65535, dataPort)) return;
  if (!TakeSerialNumber(*this, 1006, serial) || !TakeLabel(*this, 1007, label)) return;
  for (int k = 0; k < 6; ++k) {
    if (!TakeHexByte(*this, 1000 + k, mac[k])) return;
  }

  const QByteArray address = m_strAddress.toUtf8();
  KvError r = Kvlab_WriteClientDhcpTimeS(m_hDevice, static_cast<std::uint8_t>(dhcp));
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_WriteClientDhcpTimeS failed ret = %x", 588, address.constData(), r);
    return;
  }
  r = Kvlab_WriteClientNetInfo(m_hDevice, ip, mask, gateway, cmdPort, dataPort);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_WriteClientNetInfo failed ret = %x", 602, address.constData(), r);
    return;
  }

  char serialBuffer[kIdentityBuffer] = {};
  std::memcpy(serialBuffer, serial.constData(), static_cast<std::size_t>(serial.size()));
  Kvlab_WriteSerialNo(m_hDevice, kIdentityBuffer, serialBuffer);

  char labelBuffer[kIdentityBuffer] = {};
  std::memcpy(labelBuffer, label.constData(), static_cast<std::size_t>(label.size()));
  r = Kvlab_WriteDeviceName(m_hDevice, kIdentityBuffer, labelBuffer);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_WriteDeviceName failed ret = %x", 629, address.constData(), r);
    return;
  }

  r = Kvlab_WriteClientMac(m_hDevice, mac);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, %s, Kvlab_WriteClientMac failed ret = %x", 640, address.constData(), r);
    return;
  }
  m_pInfoDlg->AppendLog("网络参数写入成功");
}

void CLumoDlg::OnBnClickedReadDaq() {
  int start = 0, count = 0;
  KvError r = Kvlab_ReadClientDoChRange(m_hDevice, &start, &count);
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, Kvlab_ReadClientDoChRange failed ret = %x", 455, r);
    return;
  }
  SelectItem(m_cbStartCh, start);
  SelectItem(m_cbChCount, count - 1);
  r = Kvlab_ReadClientDoInit(m_hDevice, static_cast<unsigned>(m_nDoCount), m_doState.data());
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, Kvlab_ReadClientDoInit failed ret = %x", 462, r);
    return;
  }
  ShowDoState();
  m_pInfoDlg->AppendLog("采集参数读取成功");
}

void CLumoDlg::OnBnClickedWriteDaq() {
  const auto start = static_cast<unsigned>(m_cbStartCh->currentIndex());
  const auto count = static_cast<unsigned>(m_cbChCount->currentIndex() + 1);
  KvError r = Kvlab_DiSetBufferChRange(m_hDevice, start, count);
  if (r != 0) {
    m_pInfoDlg->AppendLog("Kvlab_DiSetBufferChRange error %x", r);
    return;
  }
  r = Kvlab_WriteClientDaqSet(m_hDevice);
  if (r != 0) {
    m_pInfoDlg->AppendLog("Kvlab_WriteClientDaqSet error %x", r);
  } else {
    m_pInfoDlg->AppendLog("采集参数写入成功");
  }
}

void CLumoDlg::OnBnClickedReadRtu() {
  std::uint8_t id = 0, parity = 0, stopBits = 0;
  std::uint32_t baud = 0;
  const KvError r = Kvlab_ReadClientRtuParam(m_hDevice, &id, &baud, &parity, &stopBits);
  if (r != 0) {
    m_pInfoDlg->AppendLog("Kvlab_ReadClientRtuParam error:%x", r);
    return;
  }
  SetItemText(1129, QString::asprintf("%d", static_cast<int>(baud)));
  SelectItem(m_cbParity, parity);
  SelectItem(m_cbStopBits, stopBits - 1);
  m_nDeviceId = id;
  UpdateData(false);
  m_pInfoDlg->AppendLog("串口参数读取成功");
}

void CLumoDlg::OnBnClickedWriteRtu() {
  // Every field that goes to the module is checked before the write: the id the line addresses
  // the module by, the items of the two lists, and a rate a line can run at. The other fields of
  // the exchange are taken as for every command.
  int deviceId = 0, parity = 0, stopBits = 0, baud = 0;
  if (!TakeNumber(*this, 1130, 1, kMaxLineDeviceId, deviceId) || !TakeItem(*this, m_cbParity, 1128, parity) ||
      !TakeItem(*this, m_cbStopBits, 1127, stopBits) || !TakeNumber(*this, 1129, kMinLineBaud, kMaxLineBaud, baud)) {
    return;
  }
  UpdateData(true);
  const KvError r = Kvlab_WriteClientRtuParam(m_hDevice, static_cast<std::uint8_t>(deviceId), static_cast<std::uint32_t>(baud),
                                              static_cast<std::uint8_t>(parity), static_cast<std::uint8_t>(stopBits + 1));
  if (r != 0) {
    m_pInfoDlg->AppendLog("Kvlab_WriteClientRtuParam error:%x", r);
  } else {
    m_pInfoDlg->AppendLog("串口参数写入成功");
  }
}

void CLumoDlg::OnBnClickedReset() { Kvlab_ResetClient(m_hDevice); }

void CLumoDlg::SelectItem(QComboBox* combo, int index) {
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}
