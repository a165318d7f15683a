// Control of the stand-in's dialogs, for tests only: read what a dialog
// shows and act as its user.
#pragma once

#include <string>
#include <vector>

#include "zqplatform/dialog.h"

namespace zqsim {

// Dialogs alive now, oldest first.
std::vector<HWND> Dialogs();
// The dialog created last that is still alive, or NULL.
HWND LastDialog();

bool ControlExists(HWND dialog, int id);
std::string ControlText(HWND dialog, int id);  // UTF-8
std::string ControlClass(HWND dialog, int id);
bool ControlVisible(HWND dialog, int id);
bool ControlEnabled(HWND dialog, int id);
std::vector<std::string> ComboItems(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);  // CB_ERR for none
int ButtonCheck(HWND dialog, int id);
std::string DialogFont(HWND dialog);
void DialogSize(HWND dialog, int* cx, int* cy);  // dialog units of the template

// The user types a whole new text into an edit control: refused (false) for a
// read-only edit, or for non-digits in a digits-only edit; else the text is
// set and EN_CHANGE sent.
bool TypeText(HWND dialog, int id, const std::string& text);
// The user picks an item of a drop-down list (CBN_SELCHANGE follows).
bool SelectComboItem(HWND dialog, int id, int index);
// The user clicks a button or check box (an auto check box toggles first).
bool ClickButton(HWND dialog, int id);

// The window GetActiveWindow returns.
void SetActiveWindowForTests(HWND window);

// Open-file dialogs: the next answers, and what the dialogs were asked.
struct OpenFileCall {
  HWND owner = nullptr;
  std::vector<std::string> filter;  // description, pattern, description, pattern ...
  DWORD flags = 0;
  DWORD maxFile = 0;
  std::string defaultExtension;
  std::string initialDir;
  bool hadInitialDir = false;
};
// Each following dialog ends with OK and this path (UTF-8), or is cancelled
// when the path is empty (the default).
void SetOpenFileAnswer(const std::string& path);
int OpenFileCallCount();
OpenFileCall LastOpenFileCall();
void ResetOpenFileCalls();

}  // namespace zqsim
