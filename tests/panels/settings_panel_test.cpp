// The module settings panels against the simulated module: the network, acquisition and
// serial-line groups read into their fields and written from them, each call's failure line,
// every field checked before the first call of its write, the identity texts in code page 936
// as the module keeps them, and the module reset.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>

#include <tuple>

#include "panels_fixture.h"

namespace paneltest {
namespace {

using namespace rx4070sim;

// GBK bytes of "测" and of "标签".
const QString kCe = QString::fromUtf8("测");
const char kLabelGbk[] = "\xB1\xEA\xC7\xA9";

QString Repeat(const QString& text, int times) { return text.repeated(times); }

// The one line of a failed call: "NNNN, <address>, <call> failed ret = <code>".
void ExpectFailureLine(const QStringList& lines, int number, const QString& address, const char* call) {
  ASSERT_EQ(lines.size(), 1);
  const QRegularExpression line(QString("^%1, %2, %3 failed ret = 8[0-9a-f]{7}$")
                                    .arg(number, 4, 10, QChar('0'))
                                    .arg(QRegularExpression::escape(address), call));
  EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

class SettingsPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_NE(StartConnected(), nullptr);
  }
  // The fields of the network group that a write takes, filled with values that differ from the
  // module's.
  void FillNetworkFields() {
    const char* ip[] = {"10", "1", "2", "3"};
    const char* mask[] = {"255", "255", "0", "0"};
    const char* gateway[] = {"10", "1", "2", "254"};
    for (int k = 0; k < 4; ++k) {
      SetText(1012 + k, ip[k]);
      SetText(1016 + k, mask[k]);
      SetText(1020 + k, gateway[k]);
    }
    const char* mac[] = {"FF", "0", "a0", "7", "00", "3c"};
    for (int k = 0; k < 6; ++k) SetText(1000 + k, mac[k]);
    SetText(1075, "503");
    SetText(1025, "8002");
    SetText(1030, "44");
    SetText(1006, "SN-0001");
    SetText(1007, "bench");
  }
};

// The block of the edge case: 192.168.1.126 / 255.255.255.0 / 00:11:22:33:44:55 / 192.168.1.1 /
// 502 / 8001, shown field by field.
TEST_F(SettingsPanelTest, TheNetworkReadShowsEveryValueInItsField) {
  State().SetReadBlock(kReadNetInfo, {192, 168, 1, 126, 255, 255, 255, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                      192, 168, 1, 1, 0x01, 0xF6, 0x1F, 0x41});
  State().SetReadBlock(kReadDns, {8, 8, 4, 4});
  State().SetReadBlock(kReadDhcpTime, {0, 77});
  State().SetReadBlock(kReadSoftVersion, Bytes(18, 'V'));  // no terminator of its own
  State().SetReadBlock(kReadProductName, {'R', 'X', '4', '0', '7', '0', 'A', 'B'});
  State().SetReadBlock(kReadSerialNo, {'S', 'N', '4', '2'});
  Bytes label(kLabelGbk, kLabelGbk + 4);
  State().SetReadBlock(kReadDeviceName, label);
  Click(1008);

  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数读取成功")});
  const char* expected[][2] = {
      {"1012", "192"}, {"1013", "168"}, {"1014", "1"},   {"1015", "126"}, {"1016", "255"}, {"1017", "255"},
      {"1018", "255"}, {"1019", "0"},   {"1020", "192"}, {"1021", "168"}, {"1022", "1"},   {"1023", "1"},
      {"1026", "8"},   {"1027", "8"},   {"1028", "4"},   {"1029", "4"},   {"1000", "00"},  {"1001", "11"},
      {"1002", "22"},  {"1003", "33"},  {"1004", "44"},  {"1005", "55"},  {"1075", "502"}, {"1025", "8001"},
      {"1030", "77"},  {"1032", "RX4070AB"}, {"1006", "SN42"}};
  for (const auto& [id, text] : expected) EXPECT_EQ(dialog_->ItemText(QString(id).toInt()), text) << id;
  EXPECT_EQ(dialog_->ItemText(1031), QString(18, 'V'));
  EXPECT_EQ(dialog_->ItemText(1007), QString::fromUtf8("标签"));
}

struct ReadFailure {
  int address;
  int number;
  const char* call;
  int lastFilled;  // a field that the read has filled before the failure, 0 for none
  int untouched;   // a field that it has not reached
};

TEST_F(SettingsPanelTest, EachFailingNetworkReadLogsItsLineAndStopsThere) {
  const ReadFailure cases[] = {
      {kReadNetInfo, 356, "Kvlab_ReadClientNetInfo", 0, 1012},
      {kReadDns, 363, "Kvlab_ReadClientNetDNS", 0, 1012},
      {kReadDhcpTime, 383, "Kvlab_ReadClientDhcpTimeS", 1025, 1030},
      {kReadSerialNo, 405, "Kvlab_GetSerialNo", 1032, 1006},
      {kReadDeviceName, 412, "Kvlab_GetDeviceName", 1006, 1007},
  };
  const QString address = QString::fromStdString(module_.Address());
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.call);
    for (int id : {1006, 1007, 1012, 1025, 1030, 1032}) SetText(id, "x");
    Mark();
    FailNext(3, c.address);
    Click(1008);
    ExpectFailureLine(NewLines(), c.number, address, c.call);
    if (c.lastFilled != 0) {
      EXPECT_NE(dialog_->ItemText(c.lastFilled), "x");
    }
    EXPECT_EQ(dialog_->ItemText(c.untouched), "x");
  }
}

// The version and product reads are not examined: their fields go empty, the read goes on.
TEST_F(SettingsPanelTest, AFailingVersionOrProductReadShowsAnEmptyField) {
  SetText(1031, "x");
  SetText(1032, "x");
  FailNext(3, kReadSoftVersion);
  FailNext(3, kReadProductName);
  Click(1008);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数读取成功")});
  EXPECT_EQ(dialog_->ItemText(1031), "");
  EXPECT_EQ(dialog_->ItemText(1032), "");
}

TEST_F(SettingsPanelTest, TheNetworkWriteSendsTheFieldsAsTheModuleStoresThem) {
  FillNetworkFields();
  Click(1009);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数写入成功")});
  // One block after the other, in the order of the calls.
  std::vector<int> order;
  for (const Event& write : Requests(16)) order.push_back(write.address);
  EXPECT_EQ(order, (std::vector<int>{kWriteDhcpTime, kWriteIp, kWriteMask, kWriteGateway, kWriteCmdPort,
                                     kWriteDataPort, kWriteSerialNo, kWriteDeviceName, kWriteMac}));
  EXPECT_EQ(Written(kWriteDhcpTime), (Bytes{0, 44}));
  // MAC: one or two hexadecimal digits of either case.
  EXPECT_EQ(Written(kWriteMac), (Bytes{0xFF, 0x00, 0xA0, 0x07, 0x00, 0x3C}));
  EXPECT_EQ(State().ReadBlock(kReadNetInfo),
            (Bytes{10, 1, 2, 3, 255, 255, 0, 0, 0xFF, 0x00, 0xA0, 0x07, 0x00, 0x3C, 10, 1, 2, 254, 0x01, 0xF7, 0x1F,
                   0x42}));
  Bytes serial(20, 0);
  std::copy_n("SN-0001", 7, serial.begin());
  EXPECT_EQ(State().ReadBlock(kReadSerialNo), serial);
  EXPECT_EQ(State().ReadBlock(kReadDeviceName), (Bytes{'b', 'e', 'n', 'c', 'h', 0, 0, 0, 0, 0}));
  EXPECT_EQ(State().ReadBlock(kReadDhcpTime), (Bytes{0, 44}));
  // The DNS fields are never written.
  EXPECT_TRUE(Requests(16, kReadDns).empty());
  EXPECT_TRUE(boxes.Texts().isEmpty());
}

// The edges of every field's range go out as typed; a decimal number may have blanks and a sign
// around it, as the data exchange takes numbers.
TEST_F(SettingsPanelTest, TheEdgesOfEachRangeAreWrittenAsTyped) {
  FillNetworkFields();
  SetText(1030, "255");
  const char* ip[] = {"0", "255", " 7 ", "+5"};
  for (int k = 0; k < 4; ++k) SetText(1012 + k, ip[k]);
  SetText(1075, "65535");
  SetText(1025, "0");
  const char* mac[] = {"F", "ff", "0a", "A", "00", "9"};
  for (int k = 0; k < 6; ++k) SetText(1000 + k, mac[k]);
  Click(1009);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数写入成功")});
  EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
  EXPECT_EQ(Written(kWriteDhcpTime), (Bytes{0, 255}));
  EXPECT_EQ(Written(kWriteIp), (Bytes{0, 255, 7, 5}));
  EXPECT_EQ(Written(kWriteCmdPort), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Written(kWriteDataPort), (Bytes{0, 0}));
  EXPECT_EQ(Written(kWriteMac), (Bytes{0x0F, 0xFF, 0x0A, 0x0A, 0x00, 0x09}));
}

struct InvalidField {
  int id;
  const char* text;
  const char* message;
};

const char kByteRange[] = "请输入一个介于 0 和 255 之间的整数。";
const char kPortRange[] = "请输入一个介于 0 和 65535 之间的整数。";
const char kHexRange[] = "请输入一个介于 00 和 FF 之间的十六进制数。";
const char kDeviceIdRange[] = "请输入一个介于 1 和 247 之间的整数。";

// A field of the network write that holds no valid value stops the write before its first call:
// nothing reaches the module, the message names the field's range, the field has the focus, and
// no success is logged.
TEST_F(SettingsPanelTest, AnInvalidFieldStopsTheNetworkWriteBeforeAnythingIsSent) {
  const InvalidField cases[] = {
      {1030, "300", kByteRange},  {1030, "256", kByteRange},  {1030, "-1", kByteRange},
      {1030, "", kByteRange},     {1030, "abc", kByteRange},  {1012, "300", kByteRange},
      {1015, "x", kByteRange},    {1017, "", kByteRange},     {1019, "2 5", kByteRange},
      {1020, "-5", kByteRange},   {1023, "256", kByteRange},  {1075, "65536", kPortRange},
      {1075, "-1", kPortRange},   {1025, "70000", kPortRange}, {1025, "", kPortRange},
      {1000, "GG", kHexRange},    {1001, "", kHexRange},      {1002, "1FF", kHexRange},
      {1003, " 7", kHexRange},    {1004, "0x1", kHexRange},   {1005, "g", kHexRange},
  };
  for (const InvalidField& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
    FillNetworkFields();
    SetText(c.id, QString::fromUtf8(c.text));
    ClickAfresh(1009);
    ExpectRefused(c.id, c.message);
  }
  // Of several invalid fields the first that the write takes is named.
  FillNetworkFields();
  SetText(1000, "GG");
  SetText(1016, "999");
  boxes.Clear();
  Click(1009);
  EXPECT_EQ(boxes.Texts().join("|").toStdString(), kByteRange);
  EXPECT_EQ(dialog_->focusWidget(), dialog_->Item(1016));
}

struct IdentityCase {
  const char* what;
  int field;
  QString text;
};

// Texts the module gives back as they were typed: up to 19 printable ASCII characters of a serial
// number, up to nine bytes of a label in code page 936 (a Chinese character counts two). Each is
// written with the rest of the group and reads back as typed.
TEST_F(SettingsPanelTest, IdentityTextsThatTheModuleKeepsAreWrittenAndReadBackAsTyped) {
  const IdentityCase cases[] = {
      {"serial of 19", 1006, "ABCDEFGHIJKLMNOPQRS"},
      {"serial of the printable edges", 1006, "!~09AZaz-_/"},
      {"empty serial", 1006, ""},
      {"label of 9", 1007, "ABCDEFGHI"},
      {"label of 4 Chinese and 1", 1007, Repeat(kCe, 4) + "L"},
      {"label of 8 Chinese bytes", 1007, QString::fromUtf8("测试标签")},
      {"label with blanks", 1007, " a b "},
      {"label of full-width letters", 1007, QString::fromUtf8("ＡＢＣ")},
      {"empty label", 1007, ""},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.what);
    FillNetworkFields();
    SetText(c.field, c.text);
    ClickAfresh(1009);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
    EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数写入成功")});
    EXPECT_FALSE(Written(kWriteMac).empty());
    SetText(c.field, "x");
    Click(1008);
    EXPECT_EQ(dialog_->ItemText(c.field), c.text);
  }
}

struct RefusedIdentity {
  const char* what;
  int field;
  QString text;
  const char* message;
};

const char kSerialLength[] = "序列号长度不能超过19!";
const char kSerialCharacters[] = "序列号只能包含 ! 到 ~ 之间的 ASCII 字符!";
const char kLabelLength[] = "标签长度不能超过9!";
const char kLabelCharacters[] = "标签只能包含 GBK 编码中的文字，不能包含换行等控制字符!";

// A text that the module would not give back as typed (cut to its block, cut inside a Chinese
// character, ended early by a byte the serial-number read stops at, or holding a line break)
// stops the write before its first call: nothing reaches the module, the message names the
// limit, the field has the focus.
TEST_F(SettingsPanelTest, AnIdentityTextTheModuleWouldNotGiveBackStopsTheWriteBeforeAnythingIsSent) {
  const RefusedIdentity cases[] = {
      {"serial of 20", 1006, QString(20, 'S'), kSerialLength},
      {"serial of 200", 1006, QString(200, 'S'), kSerialLength},
      {"serial with a space", 1006, "AB CD", kSerialCharacters},
      {"serial with Chinese", 1006, QString::fromUtf8("AB测试"), kSerialCharacters},
      {"serial with a line break", 1006, "AB\r\nCD", kSerialCharacters},
      {"serial with a tab", 1006, "AB\tCD", kSerialCharacters},
      {"serial with DEL", 1006, QString("AB") + QChar(0x7F), kSerialCharacters},
      {"serial with a Latin-1 letter", 1006, QString::fromUtf8("ABé"), kSerialCharacters},
      {"label of 10", 1007, "ABCDEFGHIJ", kLabelLength},
      {"label of 19", 1007, "ABCDEFGHIJKLMNOPQRS", kLabelLength},
      {"label of 200", 1007, QString(200, 'L'), kLabelLength},
      {"label of 5 Chinese", 1007, QString::fromUtf8("测试标签五"), kLabelLength},
      {"label of 4 Chinese and 2", 1007, Repeat(kCe, 4) + "LL", kLabelLength},
      {"label with a line break", 1007, QString::fromUtf8("标签\n"), kLabelCharacters},
      {"label with a zero", 1007, QString("AB") + QChar(0) + "C", kLabelCharacters},
      {"label with DEL", 1007, QString("AB") + QChar(0x7F), kLabelCharacters},
      {"label with a character GBK lacks", 1007, QString::fromUtf8("A😀"), kLabelCharacters},
  };
  for (const RefusedIdentity& c : cases) {
    SCOPED_TRACE(c.what);
    FillNetworkFields();
    SetText(c.field, c.text);
    ClickAfresh(1009);
    ExpectRefused(c.field, c.message);
  }
}

// Line breaks pasted into either text stop the write as well.
TEST_F(SettingsPanelTest, APastedLineBreakReachesTheModuleInNeitherText) {
  for (const auto& [field, pasted, message] :
       {std::tuple{1006, "SN1\r\nSN2", kSerialCharacters}, std::tuple{1007, "AB\nCD", kLabelCharacters}}) {
    SCOPED_TRACE(field);
    FillNetworkFields();
    SetText(field, "");
    QApplication::clipboard()->setText(pasted);
    ASSERT_TRUE(quilltest::PressKey(dialog_->Item(field), Qt::Key_V, Qt::ControlModifier));
    ASSERT_TRUE(dialog_->ItemText(field).contains('\n')) << dialog_->ItemText(field).toStdString();
    ClearRequests();
    boxes.Clear();
    Click(1009);
    EXPECT_TRUE(Requests(16).empty()) << Requests(16).size() << " blocks written";
    EXPECT_EQ(boxes.Texts().join("|").toStdString(), message);
  }
}

// The bytes that reach the module are code page 936, and a label read back shows as it was typed.
TEST_F(SettingsPanelTest, ChineseTextsGoToTheModuleInCodePage936) {
  FillNetworkFields();
  SetText(1007, QString::fromUtf8("标签"));
  Click(1009);
  EXPECT_EQ(State().ReadBlock(kReadDeviceName), (Bytes{0xB1, 0xEA, 0xC7, 0xA9, 0, 0, 0, 0, 0, 0}));
  SetText(1007, "");
  Click(1008);
  EXPECT_EQ(dialog_->ItemText(1007), QString::fromUtf8("标签"));
}

struct WriteFailure {
  int address;
  int number;
  const char* call;
  int lastWritten;  // a block written before the failing call, -1 for none
  int notWritten;   // a block of a later call
};

TEST_F(SettingsPanelTest, EachFailingNetworkWriteLogsItsLineAndStopsThere) {
  const WriteFailure cases[] = {
      {kWriteDhcpTime, 588, "Kvlab_WriteClientDhcpTimeS", -1, kWriteIp},
      {kWriteIp, 602, "Kvlab_WriteClientNetInfo", kWriteDhcpTime, kWriteSerialNo},
      {kWriteDeviceName, 629, "Kvlab_WriteDeviceName", kWriteSerialNo, kWriteMac},
      {kWriteMac, 640, "Kvlab_WriteClientMac", kWriteDeviceName, -1},
  };
  const QString address = QString::fromStdString(module_.Address());
  for (const WriteFailure& c : cases) {
    SCOPED_TRACE(c.call);
    FillNetworkFields();
    ClearRequests();
    Mark();
    FailNext(16, c.address);
    Click(1009);
    ExpectFailureLine(NewLines(), c.number, address, c.call);
    if (c.lastWritten >= 0) {
      EXPECT_FALSE(Written(c.lastWritten).empty());
    }
    if (c.notWritten >= 0) {
      EXPECT_TRUE(Written(c.notWritten).empty());
    }
  }
}

// The serial-number write is not examined: the label and MAC follow a failing one.
TEST_F(SettingsPanelTest, AFailingSerialNumberWriteGoesUnreported) {
  FillNetworkFields();
  FailNext(16, kWriteSerialNo);
  Click(1009);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("网络参数写入成功")});
  EXPECT_FALSE(Written(kWriteMac).empty());
}

TEST_F(SettingsPanelTest, TheAcquisitionReadSelectsTheRangeAndShowsThePowerOnStates) {
  State().SetReadBlock(kReadDoChRange, {2, 9});
  State().SetReadBlock(kReadDoInit, {0x05, 0x00, 0x00, 0x00, 0x80, 0x00});
  Click(1033);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("采集参数读取成功")});
  EXPECT_EQ(dialog_->m_cbStartCh->currentIndex(), 2);
  EXPECT_EQ(dialog_->m_cbChCount->currentIndex(), 7);
  std::vector<std::uint8_t> expected(40, 0);
  expected[0] = expected[2] = expected[39] = 1;
  EXPECT_EQ(dialog_->m_doState, expected);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(dialog_->m_doBoxes[static_cast<std::size_t>(i)]->isChecked(), expected[static_cast<std::size_t>(i)] == 1) << i;

  // A range whose last channel is below its first: count -1 leaves the count list unselected.
  State().SetReadBlock(kReadDoChRange, {5, 3});
  Click(1033);
  EXPECT_EQ(dialog_->m_cbStartCh->currentIndex(), 5);
  EXPECT_EQ(dialog_->m_cbChCount->currentIndex(), -1);
}

TEST_F(SettingsPanelTest, EachFailingAcquisitionReadLogsItsLine) {
  const struct {
    int address;
    const char* prefix;
  } cases[] = {{kReadDoChRange, "0455, Kvlab_ReadClientDoChRange failed ret = 8"},
               {kReadDoInit, "0462, Kvlab_ReadClientDoInit failed ret = 8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Mark();
    FailNext(3, c.address);
    Click(1033);
    ASSERT_EQ(NewLines().size(), 1);
    EXPECT_TRUE(NewLines()[0].startsWith(c.prefix)) << NewLines()[0].toStdString();
  }
}

TEST_F(SettingsPanelTest, TheAcquisitionWriteSendsTheRangeThenMakesThePresentOutputsThePowerOnStates) {
  dialog_->m_cbStartCh->setCurrentIndex(3);
  dialog_->m_cbChCount->setCurrentIndex(4);
  std::array<std::uint8_t, kChannelCount> outputs{};
  outputs[1] = outputs[8] = 1;
  State().SetOutputs(outputs);
  Click(1034);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("采集参数写入成功")});
  EXPECT_EQ(Written(kWriteDiChRange), (Bytes{3, 7}));
  EXPECT_EQ(Written(kWriteDaqSet), (Bytes{0, 0}));
  EXPECT_EQ(State().ReadBlock(kReadDoInit), (Bytes{0x02, 0x01, 0, 0, 0, 0}));

  // Nothing selected: start -1 as unsigned and count 0 are refused before anything is sent.
  dialog_->m_cbStartCh->setCurrentIndex(-1);
  dialog_->m_cbChCount->setCurrentIndex(-1);
  ClearRequests();
  Mark();
  Click(1034);
  EXPECT_EQ(NewLines(), QStringList{"Kvlab_DiSetBufferChRange error 80000002"});
  EXPECT_TRUE(Requests(16).empty());

  dialog_->m_cbStartCh->setCurrentIndex(0);
  dialog_->m_cbChCount->setCurrentIndex(39);
  Mark();
  FailNext(16, kWriteDaqSet);
  Click(1034);
  ASSERT_EQ(NewLines().size(), 1);
  EXPECT_TRUE(NewLines()[0].startsWith("Kvlab_WriteClientDaqSet error 8")) << NewLines()[0].toStdString();
  EXPECT_EQ(Written(kWriteDiChRange), (Bytes{0, 39}));
}

TEST_F(SettingsPanelTest, TheSerialLineReadFillsItsFieldsAndRewritesTheTestFields) {
  State().SetReadBlock(kReadRtuParam, {17, 8, 2, 2, 0x00, 0xC2, 0x01, 0x00});  // 115200
  SetText(1134, "77");
  SetText(1135, "abc");
  Click(1131);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("串口参数读取成功")});
  EXPECT_EQ(dialog_->ItemText(1129), "115200");
  EXPECT_EQ(dialog_->m_cbParity->currentIndex(), 2);
  EXPECT_EQ(dialog_->m_cbStopBits->currentIndex(), 1);
  EXPECT_EQ(dialog_->m_nDeviceId, 17);
  EXPECT_EQ(dialog_->ItemText(1130), "17");
  EXPECT_EQ(dialog_->ItemText(1134), "500");
  EXPECT_EQ(dialog_->ItemText(1135), "0");

  // Codes outside the lists leave them without a selection.
  State().SetReadBlock(kReadRtuParam, {1, 8, 3, 0, 0x80, 0x25, 0, 0});
  Click(1131);
  EXPECT_EQ(dialog_->m_cbParity->currentIndex(), -1);
  EXPECT_EQ(dialog_->m_cbStopBits->currentIndex(), -1);
  EXPECT_EQ(dialog_->ItemText(1129), "9600");

  Mark();
  FailNext(3, kReadRtuParam);
  Click(1131);
  ASSERT_EQ(NewLines().size(), 1);
  EXPECT_TRUE(NewLines()[0].startsWith("Kvlab_ReadClientRtuParam error:8")) << NewLines()[0].toStdString();
}

TEST_F(SettingsPanelTest, TheSerialLineWriteSendsTheFields) {
  dialog_->SetItemText(1129, "19200");
  dialog_->m_cbParity->setCurrentIndex(1);
  dialog_->m_cbStopBits->setCurrentIndex(1);
  SetText(1130, "9");
  Click(1132);
  EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("串口参数写入成功")});
  EXPECT_EQ(State().ReadBlock(kReadRtuParam), (Bytes{9, 8, 1, 2, 0x00, 0x4B, 0, 0}));

  // The ids a serial line addresses, 1 to 247, both edges included.
  for (const char* id : {"1", "247", " 42"}) {
    SCOPED_TRACE(id);
    Mark();
    SetText(1130, id);
    Click(1132);
    EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("串口参数写入成功")});
    EXPECT_EQ(Written(kWriteRtuParam)[0], QString(id).trimmed().toInt());
  }
  EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();

  Mark();
  SetText(1130, "5");
  FailNext(16, kWriteRtuParam);
  Click(1132);
  ASSERT_EQ(NewLines().size(), 1);
  EXPECT_TRUE(NewLines()[0].startsWith("Kvlab_WriteClientRtuParam error:8")) << NewLines()[0].toStdString();
}

struct SerialLineEdge {
  const char* baud;
  const char* parity;    // typed into the list's field, whatever its selection was
  const char* stopBits;
  const char* id;
  Bytes block;           // what the module keeps
};

// Each edge of each field is written as the fields show it, and reads back into the same fields.
// A list's text typed over another selection is what goes out.
TEST_F(SettingsPanelTest, EachEdgeOfTheSerialLineFieldsIsWrittenAndReadBack) {
  const SerialLineEdge cases[] = {
      {"300", "无校验", "1", "1", {1, 8, 0, 1, 0x2C, 0x01, 0, 0}},
      {"921600", "偶校验", "2", "247", {247, 8, 2, 2, 0x00, 0x10, 0x0E, 0}},
      {"2400", "奇校验", "2", "17", {17, 8, 1, 2, 0x60, 0x09, 0, 0}},
      {"115200", "偶校验", "1", "3", {3, 8, 2, 1, 0x00, 0xC2, 0x01, 0}},
      {" 57600 ", "奇校验", "1", "2", {2, 8, 1, 1, 0x00, 0xE1, 0, 0}},
      {"230400", "无校验", "2", "100", {100, 8, 0, 2, 0x00, 0x84, 0x03, 0}},
  };
  for (const SerialLineEdge& c : cases) {
    SCOPED_TRACE(c.baud);
    dialog_->m_cbParity->setCurrentIndex((dialog_->m_cbParity->findText(QString::fromUtf8(c.parity)) + 1) % 3);
    dialog_->m_cbStopBits->setCurrentIndex((dialog_->m_cbStopBits->findText(c.stopBits) + 1) % 2);
    dialog_->m_cbParity->setEditText(QString::fromUtf8(c.parity));
    dialog_->m_cbStopBits->setEditText(c.stopBits);
    dialog_->SetItemText(1129, c.baud);
    SetText(1130, c.id);
    ClickAfresh(1132);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
    EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8("串口参数写入成功")});
    EXPECT_EQ(State().ReadBlock(kReadRtuParam), c.block);

    dialog_->SetItemText(1129, "x");
    dialog_->m_cbParity->setCurrentIndex(-1);
    dialog_->m_cbStopBits->setCurrentIndex(-1);
    SetText(1130, "x");
    Click(1131);
    EXPECT_EQ(dialog_->ItemText(1129), QString(c.baud).trimmed());
    EXPECT_EQ(dialog_->m_cbParity->currentText(), QString::fromUtf8(c.parity));
    EXPECT_EQ(dialog_->m_cbStopBits->currentText(), c.stopBits);
    EXPECT_EQ(dialog_->ItemText(1130), c.id);
  }
}

const char kBaudRange[] = "请输入一个介于 300 和 921600 之间的整数。";
const char kParityItems[] = "请输入以下一项：无校验、奇校验、偶校验。";
const char kStopBitsItems[] = "请输入以下一项：1、2。";

// A serial-line field that holds no value the module's line can run with stops the write before
// anything is sent: a rate that is no whole number from 300 to 921600 (0 or a wrapped number
// would leave the module on a rate no master uses), a list text that is none of its items. One
// message names the range or the items, and the field has the focus with its text selected.
TEST_F(SettingsPanelTest, AnInvalidSerialLineFieldStopsTheWriteBeforeAnythingIsSent) {
  const InvalidField cases[] = {
      {1129, "abc", kBaudRange},         {1129, "", kBaudRange},          {1129, "-9600", kBaudRange},
      {1129, "0", kBaudRange},           {1129, "99999999999", kBaudRange}, {1129, "4294967297", kBaudRange},
      {1129, "9600abc", kBaudRange},     {1129, "299", kBaudRange},       {1129, "921601", kBaudRange},
      {1129, "96 00", kBaudRange},       {1129, "0x2580", kBaudRange},    {1129, "9600.0", kBaudRange},
      {1128, "N", kParityItems},         {1128, "", kParityItems},        {1128, "无", kParityItems},
      {1128, "偶校验x", kParityItems},   {1128, "odd", kParityItems},     {1127, "0", kStopBitsItems},
      {1127, "3", kStopBitsItems},       {1127, "1.5", kStopBitsItems},   {1127, "", kStopBitsItems},
      {1127, "12", kStopBitsItems},
  };
  for (const InvalidField& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
    dialog_->SetItemText(1129, "19200");
    dialog_->m_cbParity->setCurrentIndex(1);
    dialog_->m_cbStopBits->setCurrentIndex(0);
    SetText(1130, "9");
    auto* field = dialog_->ItemAs<QComboBox>(c.id);
    field->setEditText(QString::fromUtf8(c.text));
    ClickAfresh(1132);
    ExpectRefused(c.id, c.message);
    EXPECT_EQ(field->lineEdit()->selectedText(), QString::fromUtf8(c.text));
  }
  // Of several invalid fields the first that the write takes is named: the id, then the lists,
  // then the rate.
  SetText(1130, "0");
  dialog_->SetItemText(1129, "0");
  boxes.Clear();
  Click(1132);
  EXPECT_EQ(boxes.Texts().join("|").toStdString(), kDeviceIdRange);
  SetText(1130, "9");
  dialog_->m_cbStopBits->setEditText("3");
  boxes.Clear();
  Click(1132);
  EXPECT_EQ(boxes.Texts().join("|").toStdString(), kStopBitsItems);
}

// A device id that a serial line cannot address, or no number at all, stops the serial-line
// write: nothing reaches the module (the broadcast id 0 would make it deaf to every request, and
// 248 to 255 the driver cannot reach), one message names the range, the field has the focus.
TEST_F(SettingsPanelTest, ADeviceIdOutsideOneTo247StopsTheSerialLineWrite) {
  for (const char* id : {"0", "248", "253", "254", "300", "-1", "abc", ""}) {
    SCOPED_TRACE(std::string("\"") + id + "\"");
    SetText(1130, "9");
    dialog_->SetItemText(1129, "19200");
    SetText(1130, id);
    ClickAfresh(1132);
    ExpectRefused(1130, kDeviceIdRange);
  }
}

TEST_F(SettingsPanelTest, TheResetGoesOverTheCommandChannelAndLogsNothing) {
  Click(1120);
  const auto commands = module_.Module().Log().Events(EventKind::Command);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().text, "RESET");
  EXPECT_TRUE(NewLines().isEmpty());
}

// The reads of the start's connect: network, acquisition and the serial line, which the start
// reads once more.
TEST_F(PanelTest, AConnectedStartLogsTheReadsOfTheConnectAndTheSerialLineOnceMore) {
  ASSERT_TRUE(module_.Start());
  PointAt(module_);
  Start();
  EXPECT_EQ(LogLines(), (QStringList{QString::fromUtf8("网络参数读取成功"), QString::fromUtf8("采集参数读取成功"),
                                     QString::fromUtf8("串口参数读取成功"), QString::fromUtf8("串口参数读取成功")}));
  CLumoDlg* dialog = Dialog(Key(module_));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->ItemText(1031), "RX4070 V1.00");
  EXPECT_EQ(dialog->ItemText(1006), "RX40700000001");
}

}  // namespace
}  // namespace paneltest
