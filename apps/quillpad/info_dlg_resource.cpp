// Dialog 132, the connection dialog: serial line and Ethernet groups on the left, product,
// connection type and the two commands on the right, the log pane across the bottom.
#include "resources.h"

using dialogkit::Control;
using dialogkit::DialogTemplate;
using dialogkit::Group;
using dialogkit::Kind;

// Builds the connection dialog's template once, in a function-local static, and hands every caller
// the same object. Control ids count only within their own dialog. The test dialog's template
// gives 1010, 1012, 1013 and 1025 to other controls; 1010 there is the start-channel list.
const DialogTemplate& InfoDlgResource() {
  // The items of 1056 put Ethernet at index 0 and the serial line at index 1. Button 1015 starts
  // with a caption other than the one the search panel compares against, so the first click starts
  // a search. The baud list offers 2400 to 115200 only, while the test dialog writes a module any
  // rate from 300 to 921600.
  static const DialogTemplate resource{
      132,
      "Tavi测试程序",
      8,
      466,
      269,
      {
          Group{"串口", 0, 0, 1, 1, 1,
                {
                    Control{1061, Kind::Combo, "", "端口名称", {}},
                    Control{1064, Kind::Combo, "", "波特率",
                            {"2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
                    Control{1062, Kind::Combo, "", "校验方式", {"N", "O", "E"}},
                    Control{1063, Kind::Combo, "", "停止位", {"1", "2"}},
                    Control{1025, Kind::Edit, "", "设备ID", {}},
                }},
          Group{"以太网", 0, 1, 1, 1, 1,
                {
                    Control{1109, Kind::Combo, "", "IP地址", {}},
                    Control{1075, Kind::Edit, "", "命令端口", {}},
                    Control{1036, Kind::Combo, "", "本地IP", {}},
                    Control{1015, Kind::Button, "开始搜索设备", "", {}},
                }},
          Group{"", 0, 2, 1, 1, 1,
                {
                    Control{1055, Kind::Combo, "", "产品名称", {}},
                    Control{1056, Kind::Combo, "", "连接方式", {"以太网", "串口"}},
                    Control{1012, Kind::Button, "连接设备", "", {}},
                    Control{1013, Kind::Button, "清除显示", "", {}},
                }},
          Group{"", 1, 0, 1, 3, 1,
                {
                    Control{1010, Kind::LogPane, "", "", {}},
                }},
      },
      {1}};
  // The static lives until the program exits, so the reference stays valid for the whole run.
  return resource;
}
