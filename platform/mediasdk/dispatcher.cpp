// Our MFX dispatcher. A session asked for hardware goes to the system's own
// dispatcher (loaded at run time) and stays there when that finds a hardware
// implementation. Otherwise, and for sessions asked for software, the session
// goes to the software implementation in libzqmfxsw.so, also loaded at run
// time so that nothing linking this library links the encoder under it.
// MFXQueryIMPL tells which one a session reached.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "mfx_backend.h"
#include "zqsim/mediasdk.h"

namespace {

// Exports the MFX C functions and ties each session to one of two backend tables, chosen once in
// MFXInit. The handle given to the application is the address of a DispatchSession, which pairs
// that table with the backend's own handle. Forward looks the address up in g_sessions, then calls
// the table with the inner handle, until MFXClose takes the record out and deletes it. Both
// libraries are loaded on first use and stay loaded. The ZqSim functions at the end let tests arm
// faults in the software library and read which implementations were asked for.
struct DispatchSession {
  const ZqMfxBackend* backend;
  mfxSession inner;
};

// Guards both g_sessions and g_initLog. It is held for the container access alone, so a slow
// backend call does not block other sessions.
std::mutex g_lock;
std::set<DispatchSession*>* g_sessions = new std::set<DispatchSession*>();  // never freed: outlives static teardown
// The implementation value of each MFXInit call, in call order, since the last reset.
std::vector<int>* g_initLog = new std::vector<int>();

// The target's own type gives the cast, so the declared signature must match the exported
// function. A missing symbol leaves the target null and returns false.
template <typename F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The system dispatcher's table, or NULL when it is not installed.
const ZqMfxBackend* SystemBackend() {
  // Filled inside the initializer below, which the language runs once even when several threads
  // arrive together. A failed load is remembered as well and is not tried again.
  static ZqMfxBackend table;
  static const ZqMfxBackend* result = [] () -> const ZqMfxBackend* {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, where they would meet the
    // functions of the same names exported here. RTLD_NOW makes an unresolved symbol fail the load
    // instead of a later call.
    void* lib = dlopen("libmfx.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    // The chain stops at the first missing symbol and the whole table is then refused, so Forward
    // does not meet a null entry. A new field in ZqMfxBackend needs its own line here.
    bool ok = Resolve(lib, "MFXInit", table.Init) && Resolve(lib, "MFXClose", table.Close) &&
              Resolve(lib, "MFXQueryIMPL", table.QueryIMPL) && Resolve(lib, "MFXQueryVersion", table.QueryVersion) &&
              Resolve(lib, "MFXVideoCORE_SetHandle", table.SetHandle) &&
              Resolve(lib, "MFXVideoCORE_SetFrameAllocator", table.SetFrameAllocator) &&
              Resolve(lib, "MFXVideoCORE_SyncOperation", table.SyncOperation) &&
              Resolve(lib, "MFXVideoENCODE_QueryIOSurf", table.EncodeQueryIOSurf) &&
              Resolve(lib, "MFXVideoENCODE_Init", table.EncodeInit) &&
              Resolve(lib, "MFXVideoENCODE_GetVideoParam", table.EncodeGetVideoParam) &&
              Resolve(lib, "MFXVideoENCODE_EncodeFrameAsync", table.EncodeFrameAsync) &&
              Resolve(lib, "MFXVideoENCODE_Close", table.EncodeClose) &&
              Resolve(lib, "MFXVideoVPP_QueryIOSurf", table.VppQueryIOSurf) &&
              Resolve(lib, "MFXVideoVPP_Init", table.VppInit) &&
              Resolve(lib, "MFXVideoVPP_RunFrameVPPAsync", table.VppRunFrameAsync) &&
              Resolve(lib, "MFXVideoVPP_Close", table.VppClose) && Resolve(lib, "MFXVideoUSER_Load", table.UserLoad) &&
              Resolve(lib, "MFXVideoUSER_UnLoad", table.UserUnLoad);
    return ok ? &table : nullptr;
  }();
  return result;
}

// Shared by SoftwareBackend and ZqSimMfxSetFault, so both reach the same loaded copy and therefore
// the same fault counters.
void* SoftwareLibrary() {
  static void* lib = [] () -> void* {
    // Beside this library first, where the build and the installation put it.
    Dl_info info{};
    // The address of any function in this library would do: dladdr answers with the path of the
    // file that contains it.
    if (dladdr(reinterpret_cast<void*>(&SystemBackend), &info) && info.dli_fname) {
      std::string path(info.dli_fname);
      const size_t slash = path.rfind('/');
      // The slash is kept: "/opt/app/lib/a.so" gives "/opt/app/lib/libzqmfxsw.so". A path without
      // a slash gives the bare name, which dlopen looks for in its usual search path.
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libzqmfxsw.so";
      if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return dlopen("libzqmfxsw.so", RTLD_NOW | RTLD_LOCAL);
  }();
  return lib;
}

// Null when the library or its entry point is missing, and MFXInit then answers
// MFX_ERR_UNSUPPORTED. The table belongs to the library, which is not unloaded.
const ZqMfxBackend* SoftwareBackend() {
  static const ZqMfxBackend* result = [] () -> const ZqMfxBackend* {
    void* lib = SoftwareLibrary();
    if (!lib) return nullptr;
    ZqMfxSoftwareBackendFn entry = nullptr;
    if (!Resolve(lib, "ZqMfxSoftwareBackend", entry)) return nullptr;
    return entry();
  }();
  return result;
}

// MFX_IMPL_BASETYPE drops the flags that name an acceleration interface, so they do not affect the
// choice. The automatic values count as hardware, which means the system dispatcher is tried first
// for them.
bool AsksForHardware(mfxIMPL impl) {
  switch (MFX_IMPL_BASETYPE(impl)) {
    case MFX_IMPL_AUTO:
    case MFX_IMPL_AUTO_ANY:
    case MFX_IMPL_HARDWARE:
    case MFX_IMPL_HARDWARE_ANY:
    case MFX_IMPL_HARDWARE2:
    case MFX_IMPL_HARDWARE3:
    case MFX_IMPL_HARDWARE4:
      return true;
    default:
      return false;
  }
}

// Looks a session up among the live ones: a handle we never gave out (or
// closed already) is refused, never followed.
DispatchSession* Find(mfxSession session) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto* s = reinterpret_cast<DispatchSession*>(session);
  return g_sessions->count(s) ? s : nullptr;
}

// Swaps the public handle for its record and runs the call outside the lock. The catch is needed
// because the callers are C functions, and an exception must not leave through them.
template <typename F>
mfxStatus Forward(mfxSession session, F&& call) {
  try {
    DispatchSession* s = Find(session);
    if (!s) return MFX_ERR_INVALID_HANDLE;
    return call(s);
  } catch (...) {
    return MFX_ERR_UNKNOWN;
  }
}

}  // namespace

extern "C" {

// Tries the system backend for hardware requests, falls back to the software one, and publishes
// the new record in g_sessions before handing out its address.
mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
  try {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      // Logged ahead of the checks, so refused and failed calls are counted too.
      g_initLog->push_back(static_cast<int>(impl));
    }
    if (!session) return MFX_ERR_NULL_PTR;
    *session = nullptr;
    const mfxIMPL base = MFX_IMPL_BASETYPE(impl);
    // Base types that are neither software nor in the hardware list are refused before any library
    // is loaded.
    if (base != MFX_IMPL_SOFTWARE && !AsksForHardware(impl)) return MFX_ERR_UNSUPPORTED;
    const ZqMfxBackend* backend = nullptr;
    mfxSession inner = nullptr;
    mfxStatus status = MFX_ERR_UNSUPPORTED;
    if (AsksForHardware(impl)) {
      if (const ZqMfxBackend* system = SystemBackend()) {
        status = system->Init(impl, ver, &inner);
        // MFX errors are negative and warnings positive, so a session opened with a warning still
        // stays with the system backend.
        if (status >= MFX_ERR_NONE) backend = system;
      }
    }
    if (!backend) {
      const ZqMfxBackend* software = SoftwareBackend();
      if (!software) return MFX_ERR_UNSUPPORTED;
      status = software->Init(impl, ver, &inner);
      if (status < MFX_ERR_NONE) return status;
      backend = software;
    }
    auto* s = new (std::nothrow) DispatchSession{backend, inner};
    if (!s) {
      // The inner session is already open here and would leak without this close.
      backend->Close(inner);
      return MFX_ERR_MEMORY_ALLOC;
    }
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_sessions->insert(s);
    }
    *session = reinterpret_cast<mfxSession>(s);
    // The backend's own status is returned, so a warning from its Init reaches the caller.
    return status;
  } catch (...) {
    return MFX_ERR_UNKNOWN;
  }
}

// Erasing under the lock decides who owns the record: of two closes on one handle, one goes on and
// the other gets MFX_ERR_INVALID_HANDLE. The record is deleted whatever status the backend
// returns.
mfxStatus MFXClose(mfxSession session) {
  try {
    DispatchSession* s = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      auto* candidate = reinterpret_cast<DispatchSession*>(session);
      if (!g_sessions->erase(candidate)) return MFX_ERR_INVALID_HANDLE;
      s = candidate;
    }
    const mfxStatus status = s->backend->Close(s->inner);
    delete s;
    return status;
  } catch (...) {
    return MFX_ERR_UNKNOWN;
  }
}

// As in the other forwarding functions, the session alone is checked here. The remaining arguments
// go on unchanged, so null checks on them are the backend's task.
mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->QueryIMPL(s->inner, impl); });
}

mfxStatus MFXQueryVersion(mfxSession session, mfxVersion* version) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->QueryVersion(s->inner, version); });
}

mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL hdl) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->SetHandle(s->inner, type, hdl); });
}

mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->SetFrameAllocator(s->inner, allocator); });
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 wait) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->SyncOperation(s->inner, syncp, wait); });
}

mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest* request) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->EncodeQueryIOSurf(s->inner, par, request); });
}

mfxStatus MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* par) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->EncodeInit(s->inner, par); });
}

mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam* par) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->EncodeGetVideoParam(s->inner, par); });
}

mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface,
                                          mfxBitstream* bs, mfxSyncPoint* syncp) {
  return Forward(session,
                 [&](DispatchSession* s) { return s->backend->EncodeFrameAsync(s->inner, ctrl, surface, bs, syncp); });
}

mfxStatus MFXVideoENCODE_Close(mfxSession session) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->EncodeClose(s->inner); });
}

mfxStatus MFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest request[2]) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->VppQueryIOSurf(s->inner, par, request); });
}

mfxStatus MFXVideoVPP_Init(mfxSession session, mfxVideoParam* par) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->VppInit(s->inner, par); });
}

mfxStatus MFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                       mfxExtVppAuxData* aux, mfxSyncPoint* syncp) {
  return Forward(session,
                 [&](DispatchSession* s) { return s->backend->VppRunFrameAsync(s->inner, in, out, aux, syncp); });
}

mfxStatus MFXVideoVPP_Close(mfxSession session) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->VppClose(s->inner); });
}

mfxStatus MFXVideoUSER_Load(mfxSession session, const mfxPluginUID* uid, mfxU32 version) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->UserLoad(s->inner, uid, version); });
}

mfxStatus MFXVideoUSER_UnLoad(mfxSession session, const mfxPluginUID* uid) {
  return Forward(session, [&](DispatchSession* s) { return s->backend->UserUnLoad(s->inner, uid); });
}

// Works without an open session, since it loads the software library itself. It does nothing when
// the library or the symbol cannot be found.
void ZqSimMfxSetFault(int fault, int count) {
  void* lib = SoftwareLibrary();
  ZqMfxSoftwareSetFaultFn set = nullptr;
  if (lib && Resolve(lib, "ZqMfxSoftwareSetFault", set)) set(fault, count);
}

// Setting a count of 0 disarms a fault. The loop relies on the fault numbers being consecutive
// between these two names.
void ZqSimMfxClearFaults(void) {
  for (int fault = ZQSIM_MFX_SYNC_ERROR; fault <= ZQSIM_MFX_VPP_BUSY; ++fault) ZqSimMfxSetFault(fault, 0);
}

int ZqSimMfxInitCount(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<int>(g_initLog->size());
}

// Index 0 is the oldest call since the last reset; an index outside the log gives -1.
int ZqSimMfxInitRequest(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (index < 0 || index >= static_cast<int>(g_initLog->size())) return -1;
  return (*g_initLog)[static_cast<size_t>(index)];
}

void ZqSimMfxResetLog(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_initLog->clear();
}

}  // extern "C"
