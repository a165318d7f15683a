// The help launcher, document launch, shutting down and the valid-data
// privilege, against the stand-in's recorded program launches, token and
// power requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "zs/system/file.h"
#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/libloader.h"
#include "zqplatform/security.h"
#include "zqplatform/shellapi.h"
#include "zqplatform/user32.h"
#include "zqsim/modules.h"
#include "zqsim/security.h"
#include "zqsim/shell.h"
#include "zqsim/threads.h"
#include "zqsim/user32.h"

namespace {

std::string U8(const ZSStringW& s) { return ZSTextWideToUTF8(s).c_str(); }

void Touch(const ZSStringW& path) {
  ZSSyncFile f(path.c_str(), ZSSyncFile::kWrite | ZSSyncFile::kCreateAlways);
  f.Write("x", 1);
}

bool Exists(const ZSStringW& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

zqsim::ProcessRecord LastProcess() {
  zqsim::ProcessRecord r;
  EXPECT_TRUE(zqsim::ProcessAt(ZqSimShellProcessCount() - 1, &r));
  return r;
}

// The help file lives in the program's folder, which every test of this
// program shares: all cases that create or remove it are in this one test.
TEST(HelpLauncher, StartsTheViewerOnTheProgramsHelpFile) {
  ZqSimShellReset();
  ZqSimMessageBoxReset();
  const ZSStringW help = ZSJoinPath(ZSGetProgramFolder().c_str(), kZSHelpFileName);
  ZSStringW marker(help);
  marker += u":Zone.Identifier";
  DeleteFileW(help.c_str());
  DeleteFileW(marker.c_str());
  const long handles = ZqSimOpenHandleCount();
  HWND owner = (HWND)(uintptr_t)0x1234;

  // No help file: nothing is started.
  EXPECT_FALSE(ZSLaunchHelp(owner, u"intro.htm"));
  EXPECT_EQ(0, ZqSimShellProcessCount());

  Touch(help);
  ASSERT_TRUE(ZSLaunchHelp(owner, nullptr));
  zqsim::ProcessRecord r = LastProcess();
  EXPECT_TRUE(r.started);
  EXPECT_EQ("", r.application);
  EXPECT_EQ("hh.exe \"" + U8(help) + "\"", r.commandLine);
  EXPECT_EQ((DWORD)CREATE_DEFAULT_ERROR_MODE, r.flags);
  EXPECT_EQ(handles, ZqSimOpenHandleCount());  // the process handles were closed

  ASSERT_TRUE(ZSLaunchHelp(owner, u"capture/start.htm"));
  EXPECT_EQ("hh.exe \"" + U8(help) + "\"::/capture/start.htm", LastProcess().commandLine);
  EXPECT_EQ(0, ZqSimMessageBoxCount());  // no download marker, no question

  // A downloaded help file: the user is asked; No keeps the marker.
  Touch(marker);
  ZqSimMessageBoxSetAnswer(IDNO);
  ASSERT_TRUE(ZSLaunchHelp(owner, nullptr));
  ASSERT_EQ(1, ZqSimMessageBoxCount());
  zqsim::MessageBoxRecord box;
  ASSERT_TRUE(zqsim::MessageBoxAt(0, &box));
  EXPECT_EQ(owner, box.owner);
  EXPECT_EQ((UINT)(MB_YESNO | MB_ICONWARNING), box.type);
  EXPECT_TRUE(Exists(marker));
  // Yes removes it (the file itself stays), and the question is not asked
  // again.
  ZqSimMessageBoxSetAnswer(IDYES);
  ASSERT_TRUE(ZSLaunchHelp(owner, nullptr));
  EXPECT_EQ(2, ZqSimMessageBoxCount());
  EXPECT_FALSE(Exists(marker));
  EXPECT_TRUE(Exists(help));
  ASSERT_TRUE(ZSLaunchHelp(owner, nullptr));
  EXPECT_EQ(2, ZqSimMessageBoxCount());
  EXPECT_EQ(5, ZqSimShellProcessCount());

  // Without the viewer the launch fails, and that is reported.
  ZqSimShellSetSystemProgram("hh.exe", 0);
  EXPECT_FALSE(ZSLaunchHelp(owner, nullptr));
  r = LastProcess();
  EXPECT_FALSE(r.started);
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, r.error);
  EXPECT_EQ(handles, ZqSimOpenHandleCount());

  DeleteFileW(help.c_str());
  ZqSimShellReset();
  ZqSimMessageBoxReset();
}

class ShellTest : public zqtest::WithTempDir<> {
 protected:
  void SetUp() override {
    WithTempDir::SetUp();
    ZqSimShellReset();
  }
  void TearDown() override {
    ZqSimShellReset();
    WithTempDir::TearDown();
  }
};

TEST_F(ShellTest, OpenWithShellAsksForTheOpenVerbShownNormally) {
  std::string doc = File("notes.txt");
  zqtest::WriteFile(doc, {1, 2, 3});
  ASSERT_TRUE(OpenWithShell(doc.c_str()));
  ASSERT_EQ(1, ZqSimShellExecuteCount());
  zqsim::ShellExecuteRecord r;
  ASSERT_TRUE(zqsim::ShellExecuteAt(0, &r));
  EXPECT_EQ("open", r.verb);
  EXPECT_EQ(doc, r.file);
  EXPECT_EQ("", r.parameters);
  EXPECT_EQ(SW_SHOWNORMAL, r.show);
  EXPECT_EQ(nullptr, r.owner);

  // The shell's failures come back as false.
  EXPECT_FALSE(OpenWithShell(File("missing.txt").c_str()));
  ASSERT_TRUE(zqsim::ShellExecuteAt(1, &r));
  EXPECT_EQ(SE_ERR_FNF, r.result);
  std::string odd = File("data.xyz");
  zqtest::WriteFile(odd, {1});
  ZqSimShellSetNoProgramFor(".XYZ");
  EXPECT_FALSE(OpenWithShell(odd.c_str()));
  ASSERT_TRUE(zqsim::ShellExecuteAt(2, &r));
  EXPECT_EQ(SE_ERR_NOASSOC, r.result);
  EXPECT_FALSE(OpenWithShell(nullptr));
}

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZqSimSecurityReset(); }
  void TearDown() override {
    EXPECT_EQ(0, ZqSimSecurityOpenTokens());  // every token was closed
    ZqSimSecurityReset();
  }
};

TEST_F(PowerTest, ShutDownEnablesThePrivilegeThenPowersOff) {
  ASSERT_FALSE(ZqSimSecurityPrivilegeEnabled(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(ShutDownSystem(0));
  EXPECT_TRUE(ZqSimSecurityPrivilegeEnabled(SE_SHUTDOWN_NAME));
  const std::vector<std::string> expected = {
      "OpenProcessToken 0x28 -> ok",
      "LookupPrivilegeValue SeShutdownPrivilege -> ok",
      "AdjustTokenPrivileges SeShutdownPrivilege=0x2 -> ok",
      "ExitWindowsEx 0x9 -> ok",
  };
  EXPECT_EQ(expected, zqsim::SecurityLog());
}

TEST_F(PowerTest, ShutDownWithoutThePrivilegeIsReportedAsFailure) {
  // A token that lacks the privilege: the adjust call "succeeds" but assigns
  // nothing, and the platform refuses to power off.
  ZqSimSecuritySetPrivilegeHeld(SE_SHUTDOWN_NAME, 0);
  EXPECT_FALSE(ShutDownSystem(0));
  const std::vector<std::string> log = zqsim::SecurityLog();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ("AdjustTokenPrivileges SeShutdownPrivilege=0x2 (not all assigned) -> ok", log[2]);
  EXPECT_EQ("ExitWindowsEx 0x9 -> error 1314", log[3]);
}

TEST_F(PowerTest, HibernateAndSuspendGoThroughThePowerLibrary) {
  const struct {
    int mode;
    const char* call;
  } cases[] = {
      {1, "SetSuspendState hibernate=1 force=1 wakeupEventsDisabled=0 -> ok"},
      {2, "SetSuspendState hibernate=0 force=0 wakeupEventsDisabled=0 -> ok"},
      {-1, "SetSuspendState hibernate=0 force=0 wakeupEventsDisabled=0 -> ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ZqSimSecurityReset();
    EXPECT_TRUE(ShutDownSystem(c.mode));
    const std::vector<std::string> log = zqsim::SecurityLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("AdjustTokenPrivileges SeShutdownPrivilege=0x2 -> ok", log[log.size() - 2]);
    EXPECT_EQ(c.call, log.back());
  }
  // The power library is one of the system libraries the stand-in plays.
  HMODULE powrprof = LoadLibraryA("POWRPROF.DLL");
  ASSERT_NE(nullptr, powrprof);
  EXPECT_EQ((FARPROC)(void*)&SetSuspendState, GetProcAddress(powrprof, "SetSuspendState"));
  FreeLibrary(powrprof);
  // Hibernation switched off on the machine: refused, and said so.
  ZqSimSecurityReset();
  ZqSimSecuritySetHibernation(0);
  EXPECT_FALSE(ShutDownSystem(1));
  EXPECT_EQ("SetSuspendState hibernate=1 force=1 wakeupEventsDisabled=0 -> error 50", zqsim::SecurityLog().back());
}

TEST_F(PowerTest, WithoutThePowerLibraryOrItsEntrySuspendingFails) {
  zqsim::HideSystemLibrary("powrprof.dll", true);
  EXPECT_FALSE(ShutDownSystem(1));
  EXPECT_FALSE(ShutDownSystem(2));
  zqsim::ResetHiddenModules();
  zqsim::HideEntryPoint("SetSuspendState", true);
  EXPECT_FALSE(ShutDownSystem(2));
  zqsim::ResetHiddenModules();
  // Nothing reached the power functions.
  for (const std::string& line : zqsim::SecurityLog()) EXPECT_EQ(std::string::npos, line.find("SetSuspendState"));
  // Powering off does not need the library.
  zqsim::HideSystemLibrary("powrprof", true);
  EXPECT_TRUE(ShutDownSystem(0));
  zqsim::ResetHiddenModules();
}

TEST_F(PowerTest, TokenAdjustmentAnswersAsThePlatformDoes) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Opened without the right to adjust.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
  EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(token);
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof previous, &previous, &length));
  EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
  EXPECT_EQ(1u, previous.PrivilegeCount);
  EXPECT_EQ(0u, previous.Privileges[0].Attributes);  // it was off
  // Putting the previous state back turns it off again.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  EXPECT_FALSE(ZqSimSecurityPrivilegeEnabled(SE_SHUTDOWN_NAME));
  LUID luid;
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ((DWORD)ERROR_NO_SUCH_PRIVILEGE, GetLastError());
  CloseHandle(token);
}

class ExtendValidTest : public zqtest::WithTempDir<> {
 protected:
  void SetUp() override {
    WithTempDir::SetUp();
    ZqSimSecurityReset();
  }
  void TearDown() override {
    EXPECT_EQ(0, ZqSimSecurityOpenTokens());
    ZqSimSecurityReset();
    WithTempDir::TearDown();
  }
};

TEST_F(ExtendValidTest, ValidDataLengthNeedsTheVolumePrivilegeEnabled) {
  std::string path = File("big.bin");
  ZSSyncFile f(path.c_str(), ZSSyncFile::kRead | ZSSyncFile::kWrite | ZSSyncFile::kCreateAlways);
  ASSERT_TRUE(f.TrySeek(1 << 20, 0));
  ASSERT_TRUE(f.TryTruncate());

  // A user's token lacks the privilege: enabling it fails, and so does
  // setting the valid length.
  EXPECT_FALSE(ZSSyncFile::EnableExtendValid());
  EXPECT_EQ((DWORD)ERROR_NOT_ALL_ASSIGNED, GetLastError());
  EXPECT_FALSE(f.TryExtendValid(1 << 20));
  EXPECT_EQ((DWORD)ERROR_PRIVILEGE_NOT_HELD, GetLastError());
  EXPECT_THROW(f.ExtendValid(1 << 20), MyError);

  // An administrator's token holds it: enabled on request, then the
  // length can be set (up to the end of the file).
  ZqSimSecuritySetPrivilegeHeld(SE_MANAGE_VOLUME_NAME, 1);
  EXPECT_FALSE(f.TryExtendValid(1 << 20));  // held but not yet enabled
  EXPECT_TRUE(ZSSyncFile::EnableExtendValid());
  EXPECT_TRUE(ZqSimSecurityPrivilegeEnabled(SE_MANAGE_VOLUME_NAME));
  EXPECT_TRUE(f.TryExtendValid(1 << 20));
  EXPECT_FALSE(f.TryExtendValid((1 << 20) + 1));
  const std::vector<std::string> log = zqsim::SecurityLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ("OpenProcessToken 0x28 -> ok", log[log.size() - 3]);
  EXPECT_EQ("LookupPrivilegeValue SeManageVolumePrivilege -> ok", log[log.size() - 2]);
  EXPECT_EQ("AdjustTokenPrivileges SeManageVolumePrivilege=0x2 -> ok", log.back());
}

}  // namespace
