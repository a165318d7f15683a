// The stand-in pieces the caption overlay stands on: dialogs and their
// controls, the open-file dialog, registry subtrees and run-time loading.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zqplatform/dialog.h"
#include "zqplatform/libloader.h"
#include "zqplatform/registry.h"
#include "zqsim/dialog.h"
#include "zqsim/registry.h"

namespace {

// Exercises the simulated platform calls: a dialog built from a template, number parsing, the
// open-file dialog, registry subtrees and library loading. The dialog tests share one path: the
// fixture creates the dialog from this table, the dialog procedure appends what it receives to a
// global list, and the tests count notifications in that list. Script calls act as the user, while
// the ordinary calls act as the program, and the tests tell the two apart by the notifications
// they cause. The remaining tests use no fixture and reset the simulated state they touch
// themselves.
const ZQ_DLGITEM kItems[] = {
    {10, "EDIT", u"start", WS_CHILD | WS_VISIBLE | ES_NUMBER, 0, 0, 10, 10},
    {11, "STATIC", u"label", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10},
    {12, "COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 10, 10},
    {13, "BUTTON", u"Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 10, 10},
    {14, "EDIT", u"", WS_CHILD | WS_DISABLED, 0, 0, 10, 10},
};

}  // namespace

// The program's own dialog template, found through its module as a
// library's would be.
ZQ_DIALOG_RESOURCE(7001) = {WS_CHILD, u"MS Shell Dlg", 8, 100, 50, 5, kItems};
// Seven characters, which the full and the shortened load below both count on; 7003 is left
// undefined for the failing load.
ZQ_STRING_RESOURCE(7002) = u"A title";

namespace {

// For WM_COMMAND the id is the control and the code its notification. For other messages the two
// are just halves of wParam, so they mean something only once the message has been checked.
struct Message {
  UINT message;
  int id, code;
};
// The dialog procedure is a plain function with no object to reach, so it records into globals.
std::vector<Message> g_messages;
LPARAM g_init = 0;

INT_PTR CALLBACK Proc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) g_init = lParam;
  g_messages.push_back({message, LOWORD(wParam), HIWORD(wParam)});
  return TRUE;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the dialog is created, since creation itself sends WM_INITDIALOG and a test
    // expects that message at index 0.
    g_messages.clear();
    dialog_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(7001), nullptr, Proc, 1234);
    ASSERT_NE(nullptr, dialog_);
  }
  void TearDown() override {
    // A test that destroys the dialog itself sets the pointer to null, so that it is not destroyed
    // twice.
    if (dialog_) DestroyWindow(dialog_);
  }
  // Counts over the whole life of the dialog, not since the last call, so expected numbers add up
  // within a test.
  int Commands(int id, int code) {
    int n = 0;
    for (const Message& m : g_messages) n += m.message == WM_COMMAND && m.id == id && m.code == code;
    return n;
  }
  HWND dialog_ = nullptr;
};

TEST_F(DialogTest, TemplateControlsAndMessages) {
  EXPECT_EQ(1234, g_init);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ((UINT)WM_INITDIALOG, g_messages[0].message);
  EXPECT_EQ(dialog_, zqsim::LastDialog());
  EXPECT_FALSE(IsWindowVisible(dialog_)) << "a child dialog without WS_VISIBLE";
  EXPECT_EQ("start", zqsim::ControlText(dialog_, 10));
  EXPECT_EQ(nullptr, GetDlgItem(dialog_, 99));
  EXPECT_FALSE(zqsim::ControlEnabled(dialog_, 14));
  EXPECT_FALSE(zqsim::TypeText(dialog_, 14, "1")) << "a disabled edit takes no typing";

  // Setting an edit's text tells the dialog; a static's, or the same text, does not.
  SetDlgItemTextW(dialog_, 10, u"42");
  SetDlgItemTextW(dialog_, 10, u"42");
  SetDlgItemTextW(dialog_, 11, u"other");
  EXPECT_EQ(1, Commands(10, EN_CHANGE));
  EXPECT_EQ(0, Commands(11, EN_CHANGE));

  SendDlgItemMessageW(dialog_, 12, CB_ADDSTRING, 0, (LPARAM)u"one");
  SendDlgItemMessageW(dialog_, 12, CB_ADDSTRING, 0, (LPARAM)u"two");
  EXPECT_EQ(2, SendDlgItemMessageW(dialog_, 12, CB_GETCOUNT, 0, 0));
  // With two entries the valid indexes are 0 and 1: 5 is refused, while choosing 1 returns the new
  // index.
  EXPECT_EQ(CB_ERR, SendDlgItemMessageW(dialog_, 12, CB_SETCURSEL, 5, 0));
  EXPECT_EQ(1, SendDlgItemMessageW(dialog_, 12, CB_SETCURSEL, 1, 0));
  EXPECT_EQ(0, Commands(12, CBN_SELCHANGE)) << "only the user's choice notifies";
  ASSERT_TRUE(zqsim::SelectComboItem(dialog_, 12, 0));
  EXPECT_EQ(1, Commands(12, CBN_SELCHANGE));
  EXPECT_EQ(0, SendDlgItemMessageW(dialog_, 12, CB_GETCURSEL, 0, 0));
  EXPECT_FALSE(zqsim::SelectComboItem(dialog_, 12, 2));

  EXPECT_EQ((UINT)BST_UNCHECKED, IsDlgButtonChecked(dialog_, 13));
  ASSERT_TRUE(zqsim::ClickButton(dialog_, 13));
  EXPECT_EQ((UINT)BST_CHECKED, IsDlgButtonChecked(dialog_, 13)) << "an auto check box toggles";
  EXPECT_EQ(1, Commands(13, BN_CLICKED));

  // ShowWindow answers whether the window was visible before the call, so hiding a visible control
  // gives true.
  EXPECT_TRUE(ShowWindow(GetDlgItem(dialog_, 11), SW_HIDE));
  EXPECT_FALSE(zqsim::ControlVisible(dialog_, 11));

  WCHAR title[32];
  EXPECT_EQ(7, LoadStringW(nullptr, 7002, title, 32));
  EXPECT_EQ(std::u16string(u"A title"), std::u16string(title));
  // A buffer of 4 holds three characters and the terminator, and the returned length leaves the
  // terminator out.
  EXPECT_EQ(3, LoadStringW(nullptr, 7002, title, 4)) << "cut to the buffer";
  EXPECT_EQ(0, LoadStringW(nullptr, 7003, title, 32));

  // Taken while the dialog still exists, because the control cannot be looked up by id afterwards.
  HWND control = GetDlgItem(dialog_, 10);
  ASSERT_TRUE(DestroyWindow(dialog_));
  EXPECT_EQ((UINT)WM_DESTROY, g_messages.back().message);
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_FALSE(IsWindow(control)) << "its controls go with it";
  dialog_ = nullptr;
  EXPECT_EQ(nullptr, CreateDialogParamW(nullptr, MAKEINTRESOURCEW(7009), nullptr, Proc, 0)) << "no such template";
}

TEST_F(DialogTest, NumbersReadFromAnEdit) {
  // A text that is not wholly a number in range gives ok FALSE and value 0. Blanks around the
  // digits are accepted. The limits depend on the sign flag: 4294967295 is the largest unsigned
  // value, and 2147483648 is one above the largest signed one. A signed -5 comes back as its
  // unsigned bit pattern.
  struct Case {
    const char16_t* text;
    BOOL isSigned;
    BOOL ok;
    UINT value;
  } cases[] = {
      {u"42", FALSE, TRUE, 42},        {u"  7 ", FALSE, TRUE, 7},        {u"", FALSE, FALSE, 0},
      {u"4a", FALSE, FALSE, 0},        {u"-5", TRUE, TRUE, (UINT)-5},    {u"-5", FALSE, FALSE, 0},
      {u"4294967295", FALSE, TRUE, 4294967295u}, {u"4294967296", FALSE, FALSE, 0}, {u"2147483648", TRUE, FALSE, 0},
  };
  for (const Case& c : cases) {
    SetDlgItemTextW(dialog_, 10, c.text);
    // Neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the comparison.
    BOOL ok = -1;
    UINT v = GetDlgItemInt(dialog_, 10, &ok, c.isSigned);
    EXPECT_EQ(c.ok, ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(c.value, v);
  }
}

TEST(OpenFileDialog, AnswersAsScriptedAndKeepsToTheBuffer) {
  zqsim::ResetOpenFileCalls();
  WCHAR file[16] = {0};
  OPENFILENAMEW ofn;
  memset(&ofn, 0, sizeof(ofn));
  ofn.lStructSize = sizeof(ofn);
  // Names and patterns alternate, each ended by a zero. The literal's own terminator supplies the
  // second zero that closes the list.
  ofn.lpstrFilter = u"Text (*.txt)\0*.txt\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  ofn.Flags = OFN_FILEMUSTEXIST;
  // With no answer scripted the dialog behaves as if dismissed, which is told from a failure by an
  // extended error of 0.
  EXPECT_FALSE(GetOpenFileNameW(&ofn)) << "cancelled";
  EXPECT_EQ(0u, CommDlgExtendedError());
  zqsim::SetOpenFileAnswer("/no/such/file.txt");
  EXPECT_FALSE(GetOpenFileNameW(&ofn)) << "a file that must exist and does not";
  zqsim::SetOpenFileAnswer("/proc/self/status");
  EXPECT_FALSE(GetOpenFileNameW(&ofn)) << "18 characters with the terminator do not fit 16";
  EXPECT_EQ((DWORD)FNERR_BUFFERTOOSMALL, CommDlgExtendedError());
  EXPECT_EQ(18, file[0]) << "the size needed";
  zqsim::SetOpenFileAnswer("/proc/self");
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(u"/proc/self"), std::u16string(file));
  // The index where the file name starts: "/proc/" is six characters long, so "self" begins at 6.
  EXPECT_EQ(6, ofn.nFileOffset);
  // The cancelled, missing, too long and successful calls all count; the call with a wrong
  // structure size comes after this check.
  EXPECT_EQ(4, zqsim::OpenFileCallCount());
  EXPECT_EQ((std::vector<std::string>{"Text (*.txt)", "*.txt"}), zqsim::LastOpenFileCall().filter);
  ofn.lStructSize = 10;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  zqsim::ResetOpenFileCalls();
}

TEST(Registry, DeleteTreeRemovesOnlyTheSubtree) {
  ZqSimRegistryClear();
  // Returns nothing because ASSERT_EQ leaves the function with a bare return. Parent keys come
  // into being along the way, which is why A exists below without being created by name.
  auto create = [](const char16_t* path) {
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    DWORD v = 1;
    RegSetValueExW(h, u"v", 0, REG_DWORD, (const BYTE*)&v, 4);
    RegCloseKey(h);
  };
  auto exists = [](const char16_t* path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  };
  create(u"A\\B\\C");
  create(u"A\\BB");
  create(u"A\\B");
  // Written in lower case to show that key names match regardless of case.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"a\\b"));
  EXPECT_FALSE(exists(u"A\\B"));
  EXPECT_FALSE(exists(u"A\\B\\C"));
  EXPECT_TRUE(exists(u"A\\BB")) << "a key whose name begins alike stays";
  EXPECT_TRUE(exists(u"A"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(HKEY_CURRENT_USER, u"A\\B"));
  // With no subkey the key named by the handle is emptied and stays.
  HKEY a = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_ALL_ACCESS, &a));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(a, nullptr));
  RegCloseKey(a);
  EXPECT_TRUE(exists(u"A"));
  EXPECT_FALSE(exists(u"A\\BB"));
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &a));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(a, u"v", nullptr, nullptr, nullptr, &size));
  RegCloseKey(a);
  // Each handle opened here, also inside the two helpers, must have been closed by now.
  EXPECT_EQ(0, ZqSimRegistryOpenKeys());
  ZqSimRegistryClear();
}

TEST(Loader, LoadsAndFreesLibrariesByPathOrSystemName) {
  // Clears any older error, so the code read below can only come from the failed load.
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadLibraryA("/no/such/library.so"));
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
  HMODULE k = LoadLibraryW(u"KERNEL32.DLL");
  EXPECT_EQ(GetModuleHandleA("kernel32"), k) << "system libraries are the stand-in itself";
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_FALSE(FreeLibrary(nullptr));

  HMODULE a = LoadLibraryA(ZQ_CAPTION_OVERLAY_PATH);
  ASSERT_NE(nullptr, a);
  // The count goes to 2 here, back to 1 with the first free and to 0 with the second, after which
  // the handle is refused. This holds only while nothing else in the process keeps the library
  // loaded.
  HMODULE b = LoadLibraryA(ZQ_CAPTION_OVERLAY_PATH);
  EXPECT_EQ(a, b) << "one module, counted twice";
  EXPECT_NE(nullptr, (void*)GetProcAddress(a, "DllGetClassObject"));
  // A plain dlsym on a library handle also searches its dependencies, so the lookup has to tell
  // the module's own exports from those.
  EXPECT_EQ(nullptr, (void*)GetProcAddress(a, "KRCreateCC708Decoder")) << "a dependency's function is not the module's";
  WCHAR path[512];
  EXPECT_GT(GetModuleFileNameW(a, path, 512), 0u);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_NE(nullptr, (void*)GetProcAddress(a, "DllCanUnloadNow")) << "still loaded once";
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_FALSE(FreeLibrary(a)) << "unloaded";
}

}  // namespace
