/*
 * Saves frames as BMP or JPEG files on a writer thread, so that OnData has only to copy a frame
 * and signal m_wakeup. SetFormat chooses a conversion to 24-bit BGR in one or two steps and must
 * succeed before Start, which checks the name and starts the thread. WriterThread takes the copies
 * in order and passes them to WriteSnapshot. m_queueLock covers the queue and free list,
 * m_writerLock the conversion buffers; where both are held, m_writerLock is taken first.
 * SetFormat, Start and the destructor end a running job before anything else.
 */
#include "snapshot/VideoSnapshotModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <turbojpeg.h>

#include "libcolorspace/ColorSpace.h"
#include "zqplatform/fileapi.h"

namespace {

// Each queued buffer starts with this many bytes of frame info, and the pixels follow.
constexpr int kInfoBytes = (int)sizeof(RAW_FRAME_INFO);

// Something must stand before the extension: "a.JPG" matches, ".jpg" alone does not. Names that
// fail here, "a.jpeg" among them, are written as BMP.
bool EndsWithJpg(const std::u16string& name) {
  if (name.size() <= 4) return false;
  const char16_t* tail = name.c_str() + name.size() - 4;
  static const char16_t kLower[] = u".jpg";
  for (int i = 0; i < 4; ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c - u'A' + u'a');
    if (c != kLower[i]) return false;
  }
  return true;
}

bool WriteBlock(HANDLE file, const void* data, DWORD size) {
  DWORD done = 0;
  return WriteFile(file, data, size, &done, nullptr) && done == size;
}

}  // namespace

int IVideoSnapshotModule::Create(IVideoSnapshotModule*& out) {
  CVideoSnapshotModule* module = new (std::nothrow) CVideoSnapshotModule();
  if (!module) return 0;
  out = module;
  return 1;
}

CVideoSnapshotModule::CVideoSnapshotModule()
    : m_convert(0),
      m_twoStage(0),
      m_stride(0),
      m_middleStride(0),
      m_bgr(nullptr),
      m_middle(nullptr),
      m_fourcc(FOURCC_UNKN),
      m_width(0),
      m_height(0),
      m_thread(nullptr),
      m_wakeup(nullptr),
      m_running(0),
      m_threadAlive(0),
      m_quality(75),
      m_requested(0),
      m_written(0),
      m_taken(0),
      m_queueHead(nullptr),
      m_queueTail(nullptr),
      m_free(nullptr) {}

CVideoSnapshotModule::~CVideoSnapshotModule() {
  // The writer thread uses both buffers, so it has to be finished before they are freed.
  StopJob();
  free(m_bgr);
  free(m_middle);
}

void CVideoSnapshotModule::Destroy() { delete this; }

IVoIPSink* CVideoSnapshotModule::GetSink() { return this; }

int CVideoSnapshotModule::SetColorFormat(_ZQ_COLOR_FORMAT format, int width, int height) {
  const DWORD fourcc = ColorFormatToFourCC(format);
  if (fourcc == FOURCC_UNKN) return 0;
  return SetFormat(fourcc, width, height);
}

// m_threadAlive falls after WriterThread has returned, so 0 means that the last file is already
// closed. m_running can turn 0 earlier.
int CVideoSnapshotModule::IsRunning() { return m_threadAlive.load() ? 1 : 0; }

// The running job is stopped even if the arguments are then refused; in that case the previous
// format and buffers stay in force.
int CVideoSnapshotModule::SetFormat(DWORD fourcc, int width, int height) {
  StopJob();
  // The buffers are sized from these; a picture TurboJPEG and BMP can hold.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  int twoStage;
  DWORD middle = FOURCC_UNKN;
  switch (fourcc) {
    case FOURCC_I420: case FOURCC_YV12: case FOURCC_IYUV:
    case FOURCC_RG32: case FOURCC_RG15: case FOURCC_RG16:
      twoStage = 0;
      break;
    case FOURCC_NV12:
      twoStage = 1, middle = FOURCC_YUY2;
      break;
    case FOURCC_YUY2: case FOURCC_YUYV: case FOURCC_YVYU: case FOURCC_UYVY: case FOURCC_VYUY:
      twoStage = 1, middle = FOURCC_YV12;
      break;
    // These frames are already in the layout the writers take, so no buffers are kept and
    // WriteSnapshot reads the pixels straight from the queued copy.
    case FOURCC_RG24: {
      CVoIPAutoLock lock(&m_writerLock);
      free(m_bgr);
      free(m_middle);
      m_bgr = m_middle = nullptr;
      m_convert = m_twoStage = 0;
      m_stride = m_middleStride = 0;
      m_fourcc = fourcc, m_width = width, m_height = height;
      return 1;
    }
    default:
      return 0;
  }
  // 4:2:0 and 4:2:2 pictures need even sizes for the converter.
  if ((fourcc != FOURCC_RG32 && fourcc != FOURCC_RG15 && fourcc != FOURCC_RG16) && (width & 1)) return 0;
  if (twoStage && middle == FOURCC_YV12 && (height & 1)) return 0;
  if (!twoStage && (fourcc == FOURCC_I420 || fourcc == FOURCC_YV12 || fourcc == FOURCC_IYUV) && (height & 1))
    return 0;
  // The pairs are tried on local converters, so that a refused one leaves the members untouched.
  CColorSpaceConverter first, second;
  if (twoStage) {
    if (!first.SetFormats(fourcc, middle) || !second.SetFormats(middle, FOURCC_RG24)) return 0;
  } else if (!first.SetFormats(fourcc, FOURCC_RG24)) {
    return 0;
  }
  const int stride = (width * 3 + 3) & ~3;
  // The intermediate picture of both pairs fits in stride x height x 3 / 2
  // bytes: YUY2 needs 2 x width per row, YV12 1.5 x width in all.
  BYTE* bgr = static_cast<BYTE*>(malloc((size_t)stride * height));
  BYTE* mid = twoStage ? static_cast<BYTE*>(malloc((size_t)stride * height * 3 / 2)) : nullptr;
  if (!bgr || (twoStage && !mid)) {
    free(bgr);
    free(mid);
    return 0;
  }
  CVoIPAutoLock lock(&m_writerLock);
  free(m_bgr);
  free(m_middle);
  m_bgr = bgr, m_middle = mid;
  m_first.SetFormats(first.GetSourceFormat(), first.GetTargetFormat());
  if (twoStage) m_second.SetFormats(second.GetSourceFormat(), second.GetTargetFormat());
  m_convert = 1, m_twoStage = twoStage;
  m_stride = stride;
  // YUY2 rows need 2 x width bytes, more than the BGR stride for widths
  // below 4; YV12 luma rows need width.
  m_middleStride = middle == FOURCC_YUY2 ? width * 2 : stride;
  m_fourcc = fourcc, m_width = width, m_height = height;
  return 1;
}

// Puts the index into the pattern: "a%03d.bmp" with 7 gives "a007.bmp", and "%%" gives a plain
// percent sign. An empty result means refusal.
std::u16string CVideoSnapshotModule::FormatPictureName(const std::u16string& pattern, int index) {
  std::u16string out;
  bool done = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // One conversion: flags, a width of at most two digits, then d, i, u, x
    // or X. Anything else (a string, a pointer, a store, a precision, a
    // second conversion) would make the caller's name a format program.
    if (done) return std::u16string();
    std::string spec = "%";
    size_t j = i + 1;
    // A leading 0 is taken as a flag here, so "%03d" has the flag 0 and the width 3.
    while (j < pattern.size() && (pattern[j] == u'-' || pattern[j] == u'0' || pattern[j] == u'+' ||
                                  pattern[j] == u' ' || pattern[j] == u'#'))
      spec += (char)pattern[j++];
    int digits = 0;
    // With two digits the width is at most 99, so the number fits in text. In "%123d" the 3 is
    // then read as the conversion letter and refused.
    while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9' && digits < 2)
      spec += (char)pattern[j++], ++digits;
    if (j >= pattern.size()) return std::u16string();
    const char16_t c = pattern[j];
    if (c != u'd' && c != u'i' && c != u'u' && c != u'x' && c != u'X') return std::u16string();
    spec += (char)c;
    char text[128];
    snprintf(text, sizeof text, spec.c_str(), index);
    for (const char* p = text; *p; ++p) out += (char16_t)*p;
    done = true;
    i = j;
  }
  // A pattern without a conversion is refused, since every picture of a series would get the same
  // name.
  if (!done || out.size() > MAX_PATH) return std::u16string();
  return out;
}

int CVideoSnapshotModule::Start(const WCHAR* path, int count, int quality) {
  // With the old thread gone, nothing else reads m_path and m_quality while they are replaced.
  StopJob();
  // A job of no files would never end.
  if (!path || !path[0] || count <= 0 || m_fourcc == FOURCC_UNKN) return 0;
  std::u16string name;
  try {
    name = path;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // A single picture takes the name as it stands, percent signs included. A series is tried with
  // index 0; a later index that makes the name too long ends the job in WriteSnapshot.
  if (count == 1 ? name.size() > MAX_PATH : FormatPictureName(name, 0).empty()) return 0;
  m_path.swap(name);
  m_quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  {
    CVoIPAutoLock lock(&m_queueLock);
    m_requested = count, m_written = 0, m_taken = 0;
  }
  m_running = 1;
  // The event resets itself and does not count: several signals before a wait wake the thread
  // once, which is why WriterThread empties the whole queue per wakeup.
  m_wakeup = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_wakeup) {
    m_running = 0;
    return 0;
  }
  // Set before the thread exists: a thread that ended at once would otherwise have its 0
  // overwritten, and IsRunning would stay 1.
  m_threadAlive = 1;
  m_thread = CreateThread(nullptr, 0, WriterEntry, this, 0, nullptr);
  if (!m_thread) {
    m_threadAlive = 0;
    m_running = 0;
    CloseHandle(m_wakeup);
    m_wakeup = nullptr;
    return 0;
  }
  return 1;
}

int CVideoSnapshotModule::FrameBytesNeeded(int stride) const {
  if (m_fourcc == FOURCC_RG24) return stride * m_height;
  return GetImageSize(m_fourcc, stride, m_height);
}

void CVideoSnapshotModule::OnData(const void* data, int length, const void* info, int infoSize) {
  if (!data || length <= 0 || !info || infoSize < kInfoBytes) return;
  const auto* raw = static_cast<const RAW_FRAME_INFO*>(info);
  CVoIPAutoLock lock(&m_queueLock);
  // m_taken counts queued frames, not written ones, so no more copies are made than the job asked
  // for. Dropped frames do not count.
  if (m_taken >= m_requested || !m_running.load()) return;
  // A frame shorter than the picture at its stride would be read past its
  // end; it is not taken.
  if (raw->stride <= 0 || length < FrameBytesNeeded(raw->stride)) return;
  FRAME_BUFFER* b = m_free;
  if (b) {
    m_free = b->next;
  } else {
    // A new buffer is made only when the free list and the queue are both empty, so that at most
    // the one in the writer's hands exists. There are thus never more than two.
    if (m_queueHead) return;  // the writer is behind: this frame is dropped
    b = new (std::nothrow) FRAME_BUFFER{nullptr, nullptr, 0, 0};
    if (!b) return;
  }
  const int need = kInfoBytes + length;
  if (b->capacity < need) {
    // A new buffer has null bytes, for which realloc acts as malloc. On failure the old block
    // stays valid, so the buffer can go back to the free list.
    BYTE* grown = static_cast<BYTE*>(realloc(b->bytes, need));
    if (!grown) {
      b->next = m_free, m_free = b;
      return;
    }
    b->bytes = grown, b->capacity = need;
  }
  // The caller's info may be longer; just the part known here is kept.
  memcpy(b->bytes, info, kInfoBytes);
  memcpy(b->bytes + kInfoBytes, data, length);
  b->length = length;
  b->next = nullptr;
  if (m_queueTail) m_queueTail->next = b; else m_queueHead = b;
  m_queueTail = b;
  ++m_taken;
  // The frame is linked before the signal, so the woken thread finds it in the queue.
  SetEvent(m_wakeup);
}

DWORD WINAPI CVideoSnapshotModule::WriterEntry(LPVOID param) {
  auto* self = static_cast<CVideoSnapshotModule*>(param);
  const DWORD result = self->WriterThread();
  // This is the last use of the object on this thread; StopJob waits for the thread handle before
  // the object can go away.
  self->m_threadAlive = 0;
  return result;
}

DWORD CVideoSnapshotModule::WriterThread() {
  while (m_running.load()) {
    WaitForSingleObject(m_wakeup, INFINITE);
    // StopJob clears m_running and then signals, so a wakeup can mean stop rather than a new
    // frame.
    if (!m_running.load()) break;
    for (;;) {
      FRAME_BUFFER* b;
      {
        CVoIPAutoLock lock(&m_queueLock);
        b = m_queueHead;
        // This leaves the inner loop only and goes back to waiting; the lock is released on the
        // way out.
        if (!b) break;
        m_queueHead = b->next;
        if (!m_queueHead) m_queueTail = nullptr;
      }
      if (!m_running.load()) {
        CVoIPAutoLock lock(&m_queueLock);
        // The buffer is in neither list at this moment; put back, it is found and freed by
        // FreeBuffers.
        b->next = m_free, m_free = b;
        return 0;
      }
      RAW_FRAME_INFO info;
      memcpy(&info, b->bytes, kInfoBytes);
      // m_queueLock is not held during the slow part, so OnData can queue the next frame
      // meanwhile.
      const int more = WriteSnapshot(b->bytes + kInfoBytes, b->length, &info);
      {
        CVoIPAutoLock lock(&m_queueLock);
        b->next = m_free, m_free = b;
      }
      if (!more) {
        // From here OnData takes no more frames. Any still queued stay there until StopJob frees
        // them.
        m_running = 0;
        return 0;
      }
    }
  }
  return 0;
}

// The pixels must already be in file order, bottom row first and each row padded to 4 bytes, and
// size must include that padding. The 54 is the 14 bytes of the file header plus the 40 of the
// info header.
int WriteBitmapFile(const WCHAR* name, int width, int height, int bitsPerPixel, const BYTE* pixels, DWORD size) {
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfSize = 54 + size;
  fh.bfOffBits = 54;
  BITMAPINFOHEADER ih{};
  ih.biSize = 40;
  ih.biWidth = width;
  ih.biHeight = height;
  ih.biPlanes = 1;
  ih.biBitCount = (WORD)bitsPerPixel;
  ih.biCompression = BI_RGB;
  ih.biSizeImage = size;
  const bool ok = WriteBlock(file, &fh, 14) && WriteBlock(file, &ih, 40) && WriteBlock(file, pixels, size);
  CloseHandle(file);
  return ok ? 1 : 0;
}

// Returns 1 while the job wants more pictures; 0 ends the writer thread, either because the last
// one is written or because something failed.
int CVideoSnapshotModule::WriteSnapshot(const BYTE* frame, int length, const RAW_FRAME_INFO* info) {
  CVoIPAutoLock lock(&m_writerLock);
  (void)length;  // checked when the frame was taken
  const BYTE* pixels;
  int pitch;
  bool bottomUp;
  if (m_convert) {
    const int flip = info->topDown ? 0 : 1;
    if (m_twoStage) {
      m_first.Convert(frame, info->stride, m_width, m_height, 0, 0, m_middle, m_middleStride, m_width, m_height, 0,
                      0, m_width, m_height, flip);
      // The first step has already put the top row first, so the second must not flip again.
      m_second.Convert(m_middle, m_middleStride, m_width, m_height, 0, 0, m_bgr, m_stride, m_width, m_height, 0, 0,
                       m_width, m_height, 0);
    } else {
      m_first.Convert(frame, info->stride, m_width, m_height, 0, 0, m_bgr, m_stride, m_width, m_height, 0, 0,
                      m_width, m_height, flip);
    }
    pixels = m_bgr, pitch = m_stride, bottomUp = false;
  } else {
    pixels = frame, pitch = info->stride, bottomUp = !info->topDown;
  }

  int requested;
  {
    CVoIPAutoLock q(&m_queueLock);
    requested = m_requested;
  }
  // m_written is read without m_queueLock: while the thread runs, no other thread changes it, as
  // StopJob clears it only after the thread has ended.
  const std::u16string name = requested == 1 ? m_path : FormatPictureName(m_path, m_written);
  if (name.empty()) return 0;

  // A file that could not be made ends the job: it is reported through
  // IsRunning turning 0 with fewer files written than asked for, instead of
  // a job that waits for frames it never takes again.
  bool ok = false;
  if (EndsWithJpg(name)) {
    tjhandle tj = tjInitCompress();
    if (!tj) return 0;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    if (tjCompress2(tj, pixels, m_width, pitch, m_height, TJPF_BGR, &jpeg, &jpegSize, TJSAMP_444, m_quality,
                    bottomUp ? TJFLAG_BOTTOMUP : 0) == 0) {
      HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        ok = WriteBlock(file, jpeg, (DWORD)jpegSize);
        CloseHandle(file);
      }
    }
    tjFree(jpeg);
    tjDestroy(tj);
  } else {
    const int rowBytes = m_width * 3;
    // Width 5 gives 15 bytes of pixels and a stride of 16; the extra byte keeps the zero from
    // assign.
    const int bmpStride = (rowBytes + 3) & ~3;
    std::vector<BYTE> image;
    try {
      image.assign((size_t)bmpStride * m_height, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    for (int y = 0; y < m_height; ++y) {
      // BMP rows run bottom-up.
      const int src = bottomUp ? y : m_height - 1 - y;
      memcpy(image.data() + (size_t)y * bmpStride, pixels + (size_t)src * pitch, rowBytes);
    }
    ok = WriteBitmapFile(name.c_str(), m_width, m_height, 24, image.data(), (DWORD)image.size()) != 0;
  }
  if (!ok) return 0;
  CVoIPAutoLock q(&m_queueLock);
  // Only written files count, so the numbers in a series have no gaps.
  ++m_written;
  return m_written < m_requested ? 1 : 0;
}

// Must be called without m_queueLock or m_writerLock held, because the writer may need either to
// finish and the wait has no limit. If the thread has already ended by itself, the wait returns at
// once and its handles are closed here.
void CVideoSnapshotModule::StopJob() {
  if (m_thread) {
    m_running = 0;
    SetEvent(m_wakeup);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_wakeup);
    m_thread = nullptr, m_wakeup = nullptr;
  }
  m_running = 0;
  CVoIPAutoLock lock(&m_queueLock);
  // With m_requested at 0, a late OnData returns before it touches the lists.
  m_requested = m_written = m_taken = 0;
  FreeBuffers();
}

// The caller holds m_queueLock and the writer thread has ended, so every buffer is in one of the
// two lists.
void CVideoSnapshotModule::FreeBuffers() {
  for (FRAME_BUFFER** list : {&m_queueHead, &m_free}) {
    while (*list) {
      FRAME_BUFFER* b = *list;
      *list = b->next;
      // The bytes came from realloc and the struct from new, hence the two ways of release.
      free(b->bytes);
      delete b;
    }
  }
  // A stale tail would make the next OnData append to a deleted buffer instead of setting the
  // head.
  m_queueTail = nullptr;
}
