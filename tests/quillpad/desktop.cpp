#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace quilltest {
namespace {

using Clock = std::chrono::steady_clock;

// The program's full path from the search path, or "" when it is not there.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  folders += ":/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
    if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// Stops a child: asked to end, then killed when it has not ended within two seconds.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// False once the child has ended; its id is then given up, so that no later signal reaches
// another process that has come to bear it.
bool Running(pid_t& pid) {
  if (pid <= 0) return false;
  if (waitpid(pid, nullptr, WNOHANG) == 0) return true;
  pid = -1;
  return false;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

Desktop::Desktop(Manager manager) : managerKind_(manager) {
  if (StartServer() && StartWindowManager()) ok_ = true;
}

Desktop::~Desktop() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  Stop(manager_);
  Stop(server_);
}

bool Desktop::Fail(const std::string& why) {
  why_ = why;
  return false;
}

pid_t Desktop::Spawn(const std::string& program, const std::vector<std::string>& args, int displayFd,
                     const std::string& log) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The window manager gets a home of its own, so that no user's settings change what it does.
  std::vector<std::string> variables = {"HOME=" + folder_.path(), "XDG_CONFIG_HOME=" + folder_ / "config",
                                        "XDG_CACHE_HOME=" + folder_ / "cache", "PATH=/usr/bin:/bin"};
  if (!display_.empty()) variables.push_back("DISPLAY=" + display_);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 9);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

bool Desktop::StartServer() {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    missing_ = true;
    return Fail("no display server: Xvfb is not installed (scripts/setup.sh installs it)");
  }
  // Xvfb picks a free display and writes its number to descriptor 9 once it takes connections.
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0 || pipe[1] == 9) return Fail("no pipe for the display number");
  const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
  server_ = Spawn(xvfb, {"-displayfd", "9", "-screen", "0", size, "-nolisten", "tcp", "-noreset"},
                  pipe[1], folder_ / "xvfb.log");
  close(pipe[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (server_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{pipe[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (poll(&ready, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    char buffer[16];
    const ssize_t got = read(pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe[0]);
  if (number.find('\n') == std::string::npos) {
    return Fail("Xvfb did not start: " + testing_support::ReadFile(folder_ / "xvfb.log"));
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  int screen = 0;
  connection_ = xcb_connect(display_.c_str(), &screen);
  if (xcb_connection_has_error(connection_) != 0) return Fail("cannot connect to Xvfb at " + display_);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  return true;
}

bool Desktop::StartWindowManager() {
  const std::string name = managerKind_ == Manager::kTwm ? "twm" : "openbox";
  const std::string program = FindProgram(name);
  if (program.empty()) {
    missing_ = true;
    return Fail("no window manager: " + name + " is not installed (scripts/setup.sh installs it)");
  }
  return managerKind_ == Manager::kTwm ? StartTwm(program) : StartOpenbox(program);
}

bool Desktop::StartOpenbox(const std::string& openbox) {
  testing_support::MakeFolder(folder_ / "config");
  manager_ = Spawn(openbox, {"--sm-disable"}, -1, folder_ / "openbox.log");
  if (manager_ <= 0) return Fail("cannot start openbox");
  // Ready once it announces itself on the root window, which it does after it took over the
  // placing of windows (EWMH's supporting-window check).
  const xcb_atom_t check = Atom(connection_, "_NET_SUPPORTING_WM_CHECK");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && Running(manager_)) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool announced = reply != nullptr && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    if (announced) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Fail("openbox did not take over the display: " + testing_support::ReadFile(folder_ / "openbox.log"));
}

bool Desktop::StartTwm(const std::string& twm) {
  // Windows without a position of their own are placed at once rather than by the user's hand,
  // and dialogs that belong to another window get a title bar too. Frames have no border (twm
  // would move a shown window's frame by its width away from where it is asked to stand) and a
  // title bar of the font's 13 pixels and 10 above and below, taller than Qt's styles make
  // theirs.
  const std::string config = folder_ / "twmrc";
  testing_support::WriteFile(config, "RandomPlacement\nDecorateTransients\nBorderWidth 0\nFramePadding 10\n");
  manager_ = Spawn(twm, {"-f", config}, -1, folder_ / "twm.log");
  if (manager_ <= 0) return Fail("cannot start twm");
  // twm announces nothing: it is ready once a client redirects the root window's map and
  // configure requests to itself, which only a window manager does.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && Running(manager_)) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, root_), nullptr);
    const bool redirected =
        attributes != nullptr && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    std::free(attributes);
    if (redirected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Fail("twm did not take over the display: " + testing_support::ReadFile(folder_ / "twm.log"));
}

Desktop::Frame Desktop::FrameOf(unsigned long window) const {
  Frame frame;
  if (connection_ == nullptr) return frame;
  // Up from the window to the child of the root that holds it: the window manager's frame.
  auto top = static_cast<xcb_window_t>(window);
  for (int level = 0; level < 16; ++level) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr);
    if (tree == nullptr) return frame;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root_ || parent == XCB_WINDOW_NONE) break;
    top = parent;
  }
  frame.framed = top != window;
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, top), nullptr);
  frame.viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
  if (geometry != nullptr) {
    frame.corner = QPoint(geometry->x, geometry->y);
    frame.size = QSize(geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width);
  }
  std::free(geometry);
  return frame;
}

}  // namespace quilltest
