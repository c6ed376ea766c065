#pragma once

// The application: its start runs the connection dialog modally as the main window; when that
// dialog ends, the program ends.
class CLumoApp {
 public:
  // Always false: the program has no message loop of its own after the dialog.
  bool InitInstance();
};

extern CLumoApp theApp;
