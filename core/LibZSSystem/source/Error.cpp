// Error exceptions and diagnostics.

#include "zs/system/Error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zs/system/ZSString.h"
#include "zs/system/thread.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/user32.h"

// Carries error text through exceptions and turns error codes into such text. An error object owns
// one heap string, buf, where null means no message; Format and SetMessage fill it, while
// TakeMessage and SwapMessage hand it between objects without copying. The helpers further down
// build these objects from system, AVI or exception codes and return them, leaving the throw to
// the caller. Report ends the path by sending the text to the debugger, the log and a message box.
// The assertion functions stand apart and share one atomic counter.
MyError::MyError() : buf(nullptr) {}

MyError::MyError(const MyError& other) : buf(other.buf ? strdup(other.buf) : nullptr) {}

MyError& MyError::operator=(const MyError& other) {
  if (this != &other) CopyMessage(other);
  return *this;
}

// buf must be null before FormatV runs, because FormatV starts by freeing it.
MyError::MyError(const char* format, ...) : buf(nullptr) {
  va_list ap;
  va_start(ap, format);
  FormatV(format, ap);
  va_end(ap);
}

MyError::~MyError() { free(buf); }

void MyError::Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  FormatV(format, ap);
  va_end(ap);
}

// Arguments must not point into this object's own buf, since it is freed before the text is
// formatted.
void MyError::FormatV(const char* format, va_list args) {
  // Grows the buffer a few times; a text that needs more than 32 KiB is
  // dropped rather than cut.
  for (size_t size = 1024; size <= 32768; size *= 2) {
    // The sizes run 1024, 2048 and so on up to 32768. A text of 1023 characters fits the first
    // buffer with its terminator; one of 1024 needs the second.
    free(buf);
    buf = (char*)malloc(size);
    if (!buf) return;
    va_list ap;
    // vsnprintf uses up the list it is given, so each attempt works on a fresh copy of args.
    va_copy(ap, args);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    // A result equal to size means the terminator did not fit and the text was cut, hence the
    // strict comparison. A negative result also goes on to the next size.
    if (n >= 0 && (size_t)n < size) return;
  }
  free(buf);
  buf = nullptr;
}

// Moves ownership: the old text here is freed and the other object is left without a message. The
// self check keeps the object from freeing the text it is about to keep.
void MyError::TakeMessage(MyError& other) {
  if (&other == this) return;
  free(buf);
  buf = other.buf;
  other.buf = nullptr;
}

void MyError::CopyMessage(const MyError& other) { SetMessage(other.buf); }

void MyError::SetMessage(const char* text) {
  // The copy is made before the old text is freed, so text may point into buf itself. If strdup
  // fails, the object ends up with no message.
  char* copy = text ? strdup(text) : nullptr;
  free(buf);
  buf = copy;
}

void MyError::ClearMessage() {
  free(buf);
  buf = nullptr;
}

void MyError::SwapMessage(MyError& other) {
  char* t = buf;
  buf = other.buf;
  other.buf = t;
}

void MyError::Report(HWND owner, const char* caption) const {
  // An empty message is treated like a missing one and shows nothing; MyUserAbortError relies on
  // this to stay silent.
  if (!buf || !*buf) return;
  DebugPrintf("*** %s: %s\n", caption ? caption : "", buf);
  ZSStringW line;
  // The h in "%hs" tells the wide formatter that buf is a narrow string.
  line.format(u"Error: %hs", buf);
  ZSLogWrite(3, line.c_str());
  MessageBoxA(owner, buf, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

MyMemoryError::MyMemoryError() { SetMessage("Out of memory"); }

// The format is expanded twice. The caller writes "%%s" where the system's text belongs; the first
// pass turns it into "%s", and the second pass at the end fills it in.
MyWin32Error::MyWin32Error(const char* format, DWORD error, ...) {
  char a[1024];
  char b[1024];
  va_list ap;
  va_start(ap, error);
  vsnprintf(a, sizeof(a), format, ap);
  va_end(ap);

  // B formats back to A with exactly one "%s" left open: the last one.
  const char* last = nullptr;
  // The last "%s" is the one left open, because a file name put in by the first pass may contain
  // "%s" too. This needs the caller's "%%s" to come after its own arguments.
  for (const char* p = strstr(a, "%s"); p; p = strstr(p + 1, "%s")) last = p;
  size_t j = 0;
  for (const char* p = a; *p && j < sizeof(b) - 1; ++p) {
    // Other percent signs are doubled so that the second pass prints them as they are. With a file
    // name "a%b", A holds "a%b" and B gets "a%%b".
    if (*p == '%' && p != last) {
      // Both signs of a pair must fit before the terminator; half a pair would start a conversion
      // in the second pass.
      if (j + 2 > sizeof(b) - 1) break;
      b[j++] = '%';
      b[j++] = '%';
    } else {
      b[j++] = *p;
    }
  }
  b[j] = 0;

  // A is reused for the system's text, which is possible because B already holds all that is
  // needed of the message. IGNORE_INSERTS keeps inserts such as "%1" in the system's text from
  // being looked up, as there are no arguments for them.
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), a, sizeof(a), nullptr))
    a[0] = 0;
  // System texts end in "\r\n"; cutting at the '\r' removes both characters.
  size_t n = strlen(a);
  if (n > 1 && a[n - 2] == '\r')
    a[n - 2] = 0;
  else if (n > 0 && a[n - 1] == '\n')
    a[n - 1] = 0;

  Format(b, a);
}

void RaiseOutOfMemory() { throw MyMemoryError(); }

// ---------------------------------------------------------------------------
// Error texts of other libraries' codes

const char* ZSGetCodecErrorText(int code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case -1: return "The operation is not supported.";
    case -2: return "The source image format is not acceptable.";
    case -3: return "Not enough memory.";
    case -4: return "An internal error occurred.";
    case -5: return "An invalid flag was specified.";
    case -6: return "An invalid parameter was specified.";
    case -7: return "An invalid size was specified.";
    case -8: return "The handle is invalid.";
    case -9: return "Cannot update the destination image.";
    case -10: return "The operation was aborted by the user.";
    case -100: return "An unknown error occurred (may be corrupt data).";
    case -200: return "The source color depth is not acceptable.";
    case -201: return "The source image size is not acceptable.";
    // The named codes are matched first, so the range from -11 to -399 covers just the ones
    // without a text of their own. Positive codes and those below -399 are taken as the codec's
    // own.
    default: return code >= -399 && code <= -11 ? "(unknown)" : "A codec-specific error occurred.";
  }
}

MyError MyMMIOError(const char* context, uint32_t code) {
  static const char* const kTexts[] = {
      "file not found",  "out of memory",   "couldn't open",  "couldn't close",    "couldn't read",
      "couldn't write",  "couldn't seek",   "couldn't expand", "chunk not found",  "unbuffered",
      "path not found",  "access denied",   "sharing violation", "network error", "too many open files",
      "invalid file"};
  // The table starts at code 257 and has 16 entries: 257 gives "file not found" and 272 gives
  // "invalid file". A new text must move the upper bound as well.
  const char* text = code >= 257 && code <= 272 ? kTexts[code - 257] : "(Unknown)";
  return MyError("%s error: %s (%ld)", context, text, (long)code);
}

MyError MyAVIError(const char* context, uint32_t code) {
  static const char* const kTexts[] = {"unsupported",     "bad format",       "out of memory",
                                       "internal error",  "bad flags",        "bad parameters",
                                       "bad size",        "bad AVIFile handle", "file read error",
                                       "file write error", "file open error", "compressor error",
                                       "compressor not available", "file marked read-only", "no data (?)",
                                       "buffer too small", "can't compress (?)"};
  const char* text = "(Unknown)";
  // The 17 texts cover 0x80044065 to 0x80044075 without a gap, so the offset from the first code
  // is the index.
  if (code >= 0x80044065u && code <= 0x80044075u)
    text = kTexts[code - 0x80044065u];
  else if (code == 0x800440C6u)
    text = "aborted by user";
  else if (code == 0x800440C7u)
    text = "error (?)";
  return MyError("%s error: %s (%08lx)", context, text, (unsigned long)code);
}

MyError MyExceptionError(const char* format, uint32_t exceptionCode) {
  const char* name = "(Unknown Exception)";
  switch (exceptionCode) {
    case 0x80000003u: name = "User Breakpoint"; break;
    case 0xC0000005u: name = "Access Violation"; break;
    case 0xC0000094u: name = "Integer Divide By Zero"; break;
    case 0xC0000096u: name = "Privileged Instruction"; break;
    default: break;
  }
  MyError e;
  // The caller's format takes the exception's name as its one argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  e.Format(format, name);
#pragma GCC diagnostic pop
  return e;
}

// The message is empty rather than null, which still makes Report return without showing a box.
MyError MyUserAbortError() {
  MyError e;
  e.SetMessage("");
  return e;
}

MyError MyInternalError(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  return MyError("Internal error: %s", text);
}

// ---------------------------------------------------------------------------
// Diagnostics

namespace {
// Atomic, because the two report functions may be called from several threads at once.
std::atomic<long> g_reports{0};
}

int ReportAssert(const char*, const char*, int) {
  g_reports.fetch_add(1);
  return 2;
}

int ReportNullPointer(const char*, const char*, int) {
  g_reports.fetch_add(1);
  return 2;
}

long ZSAssertReportCount() { return g_reports.load(); }

void DebugPrintf(const char* format, ...) {
  // Longer texts are cut at 4095 characters.
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  Sleep(0);
  OutputDebugStringA(text);
}

namespace {

// The box is shown from a thread of its own, so that the caller's thread
// (which may own windows of its own) is not the one the box runs on.
class MessageBoxThread : public WorkerThread {
 public:
  MessageBoxThread(HWND owner, const char* text, const char* caption, UINT flags)
      : WorkerThread("message box"), mhOwner(owner), mpText(text), mpCaption(caption), mFlags(flags), mResult(0) {}
  // The wait belongs here and not just in the base class: Run reads this object's fields, which
  // must outlive it.
  ~MessageBoxThread() { Wait(); }
  int Result() const { return mResult; }

 protected:
  void Run() override { mResult = MessageBoxA(mhOwner, mpText, mpCaption, mFlags); }

 private:
  HWND mhOwner;
  // The texts are not copied, so the caller's strings must stay valid until the thread ends.
  // ShowMessageBoxOnThread ensures this by waiting before it returns.
  const char* mpText;
  const char* mpCaption;
  UINT mFlags;
  int mResult;
};

}  // namespace

int ShowMessageBoxOnThread(HWND owner, const char* text, const char* caption, UINT flags) {
  MessageBoxThread t(owner, text, caption, flags);
  if (!t.Start()) return 0;  // what a box that cannot be shown answers
  // Run writes mResult on the other thread, so it may be read only after this wait.
  t.Wait();
  return t.Result();
}

// Log output has no destination in this library; Report still hands its line
// over so that one can be attached here.
void ZSLogWrite(int, const WCHAR*) {}

ZSLogger::ZSLogger(int value) : mValue(value), mbEnabled(true) {}
ZSLogger::~ZSLogger() {}
void ZSLogger::Log(int, const WCHAR*) {}
