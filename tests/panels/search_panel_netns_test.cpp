// The device search panel inside two network namespaces made by the test and joined by a veth
// pair: the program in one, two simulated modules answering the broadcast search in the other.
// Nothing of it reaches the machine's own network.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <array>
#include <memory>
#include <string>

#include "netns.h"
#include "search_module.h"
#include "panels_fixture.h"

namespace paneltest {
namespace {

using kvtest::NamespaceEntry;
using kvtest::NamespacePair;

using kvtest::SearchModule;

class SearchPanelTest : public quilltest::QuillpadTest {
 protected:
  void SetUp() override {
    QuillpadTest::SetUp();
    if (!kvtest::CanMakeNamespaces()) GTEST_SKIP() << "network namespaces need root";
    pair_ = std::make_unique<NamespacePair>();
    ASSERT_TRUE(pair_->Ok());
    inside_ = std::make_unique<NamespaceEntry>(pair_->search);
    ASSERT_TRUE(inside_->Ok());
  }
  void TearDown() override {
    if (inside_) Kvlab_NetStopSeekDevice();
    QuillpadTest::TearDown();
    inside_.reset();
  }
  QString Caption() const { return info_->ItemText(1015); }
  void ClickSearch() {
    QTest::mouseClick(info_->ItemAs<QPushButton>(1015), Qt::LeftButton);
    quilltest::SettleEvents();
  }
  QComboBox* Addresses() const { return info_->ItemAs<QComboBox>(1109); }
  // Both modules listed: the log ends with their two reply texts, in the library's order.
  bool BothListed() const {
    const QStringList lines = LogLines();
    return Addresses()->count() == 2 && lines.size() >= 2 && lines.mid(lines.size() - 2) == info_->m_foundDevices;
  }

  std::unique_ptr<NamespacePair> pair_;
  std::unique_ptr<NamespaceEntry> inside_;
};

TEST_F(SearchPanelTest, TwoModulesAreLoggedAndOfferedAndTheSearchStopsAndStartsAgain) {
  SearchModule first(*pair_, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0E}, {10, 77, 0, 21});
  SearchModule second(*pair_, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xE0}, {10, 77, 0, 22});
  ASSERT_TRUE(first.Ok()) << first.Error();
  ASSERT_TRUE(second.Ok()) << second.Error();
  // A serial connection whose port does not exist: the automatic connect sends nothing.
  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", folder_ / "no-such-tty"}});
  CInfoDlg& info = Start();
  EXPECT_EQ(Caption(), QString::fromUtf8("开始搜索设备"));
  ASSERT_EQ(info.ItemAs<QComboBox>(1036)->currentText(), NamespacePair::kSearchAddress);
  Addresses()->setEditText("typed by the user");

  ClickSearch();
  EXPECT_EQ(Caption(), QString::fromUtf8("停止搜索设备"));
  EXPECT_TRUE(info.HasTimer(0));
  EXPECT_TRUE(LogLines().isEmpty());
  ASSERT_TRUE(quilltest::WaitUntil([&] { return BothListed(); }, std::chrono::seconds(20)))
      << LogLines().join("|").toStdString();
  const QStringList lines = LogLines();
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("KVPX,00:1A:2B:3C:4D:0E,10.77.0.21,")) << lines.join("|").toStdString();
  EXPECT_TRUE(lines[lines.size() - 1].startsWith("KVPX,00:1A:2B:3C:4D:E0,10.77.0.22,")) << lines.join("|").toStdString();
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith("KVPX,00:1A:2B:3C:4D:")) << line.toStdString();
  EXPECT_EQ(Addresses()->itemText(0), "10.77.0.21");
  EXPECT_EQ(Addresses()->itemText(1), "10.77.0.22");
  EXPECT_EQ(Addresses()->currentIndex(), 0);
  EXPECT_EQ(Addresses()->currentText(), "10.77.0.21");

  // Stop: the log, the list and the found texts stay.
  ClickSearch();
  EXPECT_EQ(Caption(), QString::fromUtf8("重新搜索设备"));
  EXPECT_FALSE(info.HasTimer(0));
  const QStringList stopped = LogLines();
  quilltest::SettleEvents();
  EXPECT_EQ(LogLines(), stopped);
  EXPECT_EQ(Addresses()->count(), 2);
  EXPECT_EQ(info.m_foundDevices.size(), 2);

  // Restart: the log and the found texts are emptied, the modules listed anew.
  ClickSearch();
  EXPECT_EQ(Caption(), QString::fromUtf8("停止搜索设备"));
  EXPECT_TRUE(LogLines().isEmpty());
  EXPECT_TRUE(info.m_foundDevices.isEmpty());
  ASSERT_TRUE(quilltest::WaitUntil([&] { return BothListed(); }, std::chrono::seconds(20)))
      << LogLines().join("|").toStdString();
  ClickSearch();
  EXPECT_EQ(Caption(), QString::fromUtf8("重新搜索设备"));
}

// Nobody answers: the log stays empty and the address list keeps what it had.
TEST_F(SearchPanelTest, WithoutAnswersNothingChanges) {
  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", folder_ / "no-such-tty"}});
  CInfoDlg& info = Start();
  Addresses()->addItem("10.77.0.99");
  Addresses()->setCurrentIndex(0);
  ClickSearch();
  // Three ticks of the panel's timer pass.
  int ticks = 0;
  QTimer counter;
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  counter.start(1000);
  ASSERT_TRUE(quilltest::WaitUntil([&] { return ticks >= 3; }));
  EXPECT_TRUE(LogLines().isEmpty());
  EXPECT_EQ(Addresses()->count(), 1);
  EXPECT_EQ(Addresses()->currentText(), "10.77.0.99");
  EXPECT_TRUE(info.HasTimer(0));
}

}  // namespace
}  // namespace paneltest
