// The digital I/O and watchdog panel of the test dialog: input boxes 1035 on, output boxes 1076
// on, the reads (1116, 1126), timed reading (1123, timer 0), the output pattern (1124) and the
// communication watchdog (1121, 1122, timer 1).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "dialogkit/data_exchange.h"
#include "info_dlg.h"
#include "lumo_dlg.h"

namespace {

constexpr int kTimedRead = 0;
constexpr int kWatchdogDisplay = 1;
constexpr unsigned kMaxWatchdogTime = 65535;

// Channel states as one number, bit i the state of channel i.
unsigned long long StateBits(const std::vector<std::uint8_t>& states) {
  unsigned long long value = 0;
  for (std::size_t i = 0; i < states.size() && i < 64; ++i) {
    value |= static_cast<unsigned long long>(states[i] & 1u) << i;
  }
  return value;
}

QString StateHex(const std::vector<std::uint8_t>& states) {
  return QString::asprintf("%010llX", StateBits(states));
}

}  // namespace

void CLumoDlg::OnBnClickedReadDiOnce() {
  std::vector<std::uint8_t> states(static_cast<std::size_t>(m_nDiCount), 0);
  const KvError r = Kvlab_DiReadOnce(m_hDevice, 0, m_nDiCount, states.data());
  if (r != 0) {
    m_pInfoDlg->AppendLog("Kvlab_DiReadOnce failed ret = %x", r);
    return;
  }
  ShowDiState(states);
}

void CLumoDlg::OnBnClickedReadAll() {
  std::vector<std::uint8_t> states(static_cast<std::size_t>(m_nDiCount), 0);
  const KvError r = Kvlab_DiReadOnce(m_hDevice, 0, m_nDiCount, states.data());
  if (r != 0) {
    m_pInfoDlg->AppendLog("%04d, Kvlab_DiReadOnce failed ret = %x", 557, r);
    return;
  }
  ShowDiState(states);
}

void CLumoDlg::ShowDiState(const std::vector<std::uint8_t>& states) {
  for (std::size_t i = 0; i < states.size() && i < m_diBoxes.size(); ++i) {
    m_diBoxes[i]->setChecked(states[i] != 0);
  }
  m_editDiHex->setText(StateHex(states));
}

void CLumoDlg::ShowDoState() {
  for (std::size_t i = 0; i < m_doState.size() && i < m_doBoxes.size(); ++i) {
    m_doBoxes[i]->setChecked(m_doState[i] != 0);
  }
}

void CLumoDlg::OnBnClickedTimedRead() {
  auto* timed = ItemAs<QCheckBox>(1123);
  if (timed != nullptr && timed->isChecked()) {
    SetTimer(kTimedRead, 100);
  } else {
    KillTimer(kTimedRead);
  }
}

void CLumoDlg::OnBnClickedDo(int id) {
  const int i = id - 1076;
  auto* box = ItemAs<QCheckBox>(id);
  std::uint8_t state = box != nullptr && box->isChecked() ? 1 : 0;
  // A box beyond the device's outputs has no entry: its state lives for this call only, and
  // kvlab refuses the write.
  const bool known = i >= 0 && i < m_nDoCount;
  std::uint8_t& target = known ? m_doState[static_cast<std::size_t>(i)] : state;
  target = state;
  const KvError r = Kvlab_DoWriteOnce(m_hDevice, i, 1, &target);
  if (r != 0) {
    m_pInfoDlg->AppendLog("RX4070_WriteDoBits failed ret = %x", r);
    return;
  }
  // The pattern list has no edit field: a value that is one of its items selects it, any other
  // shows as the list's text while nothing is selected.
  const QString hex = StateHex(m_doState);
  m_cbDoPattern->setPlaceholderText(hex);
  m_cbDoPattern->setCurrentIndex(m_cbDoPattern->findText(hex));
}

void CLumoDlg::OnCbnSelchangeDoPattern() {
  bool ok = false;
  unsigned long long value = m_cbDoPattern->currentText().toULongLong(&ok, 16);
  if (!ok) value = 0;
  for (int i = 0; i < m_nDoCount; ++i) {
    m_doState[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((value >> i) & 1u);
  }
  Kvlab_DoWriteOnce(m_hDevice, 0, m_nDoCount, m_doState.data());
  ShowDoState();
}

void CLumoDlg::OnBnClickedWatchdog() {
  if (m_chkWatchdog->isChecked()) {
    // The module takes a 16-bit time, and 0 switches its watchdog off: a text that is no such
    // number would arm nothing while the box shows it armed, so nothing is sent and the box
    // goes back as it was.
    unsigned time = 0;
    if (!dialogkit::ParseUInt(ItemText(1122), time) || time > kMaxWatchdogTime) {
      m_chkWatchdog->setChecked(false);
      dialogkit::RefuseField(*this, 1122, dialogkit::RangeMessage(0, kMaxWatchdogTime));
      return;
    }
    Kvlab_WtdSet(m_hDevice, static_cast<std::uint16_t>(time));
    SetTimer(kWatchdogDisplay, 500);
  } else {
    Kvlab_WtdSet(m_hDevice, 0);
    KillTimer(kWatchdogDisplay);
  }
}

void CLumoDlg::OnTimer(int id) {
  if (id == kTimedRead) {
    OnBnClickedReadDiOnce();
    return;
  }
  if (id == kWatchdogDisplay) {
    std::uint16_t value = 0;
    const KvError r = Kvlab_WtdGet(m_hDevice, &value);
    if (r == 0) {
      SetItemText(1122, QString::number(value));
    } else {
      m_pInfoDlg->AppendLog("%04d, Kvlab_WtdGet failed ret = %x", 327, r);
    }
  }
  dialogkit::Dialog::OnTimer(id);
}
