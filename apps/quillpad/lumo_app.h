#pragma once

// The application: its start runs the connection dialog modally as the main window; when that
// dialog ends, the program ends.
class CLumoApp {
 public:
  // Always false: the program has no message loop of its own after the dialog.
  bool InitInstance();
};

extern CLumoApp theApp;

// The framework's own texts, such as the buttons of the message boxes and the edit fields' menus,
// in the language of the program's own. The start does it; so does a program that drives the
// dialogs itself.
void LoadFrameworkTranslation();
