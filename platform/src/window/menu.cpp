// Menus of the stand-in: a table of menus, each a list of items.

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqplatform/menu.h"
#include "zqsim/winproc.h"

namespace {

// Menus are kept in a map from made-up handles to item lists, and every access to that map happens
// under g_lock. A submenu is a separate entry in the same map, and the item that opens it stores
// only its handle, so nesting is followed by looking handles up. Most item calls go through
// FindItem, which returns a pointer into the item list; it may be used only while the lock is
// still held. Destroying a menu takes the menus below it along.
struct Item {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  ULONG_PTR data = 0;
  std::u16string text;
};
struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

std::mutex g_lock;
std::map<HMENU, Menu> g_menus;
uintptr_t g_next = 0x600000;

const DWORD kMissing = 0xFFFFFFFF;
// The size of the structure before hbmpItem was added. Callers passing it are accepted, since that
// field is not touched here.
const UINT kSizeWithoutBitmap = (UINT)offsetof(MENUITEMINFOW, hbmpItem);

HMENU New(bool popup) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_next += 0x10;
  HMENU h = (HMENU)g_next;
  g_menus[h].popup = popup;
  return h;
}

// Under g_lock: the item by command (searching pop-up menus depth first) or
// by position.
Item* FindItem(HMENU menu, UINT item, bool byPosition, int depth = 0) {
  auto it = g_menus.find(menu);
  // Menus can be linked in a loop through their handles, so the depth limit is what ends the
  // recursion.
  if (it == g_menus.end() || depth > 16) return nullptr;
  std::vector<Item>& items = it->second.items;
  // A position counts within this menu only and does not descend.
  if (byPosition) return item < items.size() ? &items[item] : nullptr;
  for (Item& i : items) {
    if (i.sub) {
      if (Item* inner = FindItem(i.sub, item, false, depth + 1)) return inner;
      // An item that opens a submenu has no command id of its own, so it can be reached by
      // position but not by command.
      continue;
    }
    if (!(i.type & MFT_SEPARATOR) && i.id == item) return &i;
  }
  return nullptr;
}

void Destroy(HMENU menu, int depth) {
  auto it = g_menus.find(menu);
  if (it == g_menus.end() || depth > 16) return;
  // The items are moved out and the entry erased before recursing. A submenu that leads back here,
  // or that was reached twice, is then simply not found and is not destroyed again.
  std::vector<Item> items = std::move(it->second.items);
  g_menus.erase(it);
  for (Item& i : items)
    if (i.sub) Destroy(i.sub, depth + 1);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" HMENU CreateMenu(void) { return New(false); }
extern "C" HMENU CreatePopupMenu(void) { return New(true); }

extern "C" BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_menus.count(menu)) return Fail(1401L);  // ERROR_INVALID_MENU_HANDLE
  Destroy(menu, 0);
  return TRUE;
}

extern "C" BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_menus.count(menu) ? TRUE : FALSE;
}

extern "C" int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_menus.find(menu);
  if (it == g_menus.end()) {
    SetLastError(1401L);
    return -1;
  }
  return (int)it->second.items.size();
}

extern "C" BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_menus.find(menu);
  if (it == g_menus.end()) return Fail(1401L);
  Item item;
  item.type = flags & (MF_SEPARATOR | MFT_RADIOCHECK);
  item.state = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED);
  if (flags & MF_POPUP) {
    // With MF_POPUP the id argument carries a menu handle. It must name an existing menu other
    // than this one, or nothing is appended.
    HMENU sub = (HMENU)id;
    if (!g_menus.count(sub) || sub == menu) return Fail(1401L);
    item.sub = sub;
  } else {
    item.id = (UINT)id;
  }
  // The text is copied, so the caller's buffer may go away afterwards. A separator keeps no text.
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  it->second.items.push_back(item);
  return TRUE;
}

extern "C" BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  // Checked before any other field, because cbSize tells which layout the caller has.
  if (!info || (info->cbSize != sizeof(MENUITEMINFOW) && info->cbSize != kSizeWithoutBitmap))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lk(g_lock);
  Item* i = FindItem(menu, item, byPosition != FALSE);
  if (!i) return Fail(1456L);  // ERROR_MENU_ITEM_NOT_FOUND
  const UINT mask = info->fMask;
  if (mask & MIIM_STATE) info->fState = i->state;
  if (mask & MIIM_ID) info->wID = i->id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = i->sub;
  if (mask & MIIM_DATA) info->dwItemData = i->data;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = i->type;
  // MIIM_TYPE asks for type and text together, but for a separator it yields the type alone.
  const bool wantsText = (mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !(i->type & MFT_SEPARATOR));
  if (wantsText) {
    const UINT length = (UINT)i->text.size();
    if (!info->dwTypeData || info->cch == 0) {
      // Without a buffer only the length is reported, not counting the terminator, so a caller
      // must allocate one unit more.
      info->cch = length;
    } else {
      // On input cch is the buffer size with the terminator, on output the units copied without
      // it. "Options" with cch 4 gives "Opt" and cch 3.
      UINT n = length < info->cch - 1 ? length : info->cch - 1;
      if (n) memcpy(info->dwTypeData, i->text.data(), n * sizeof(WCHAR));
      info->dwTypeData[n] = 0;
      info->cch = n;
    }
  }
  return TRUE;
}

extern "C" BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!info || (info->cbSize != sizeof(MENUITEMINFOW) && info->cbSize != kSizeWithoutBitmap))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lk(g_lock);
  Item* i = FindItem(menu, item, byPosition != FALSE);
  if (!i) return Fail(1456L);
  const UINT mask = info->fMask;
  // Replaces the whole state: a flag the caller leaves out is cleared, not kept.
  if (mask & MIIM_STATE) i->state = info->fState & (MFS_CHECKED | MFS_GRAYED);
  // Later lookups by command have to use the new id.
  if (mask & MIIM_ID) i->id = info->wID;
  if (mask & MIIM_DATA) i->data = info->dwItemData;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) i->type = info->fType & (MFT_SEPARATOR | MFT_RADIOCHECK);
  if ((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !(info->fType & MFT_SEPARATOR)))
    i->text = info->dwTypeData ? std::u16string(info->dwTypeData) : std::u16string();
  return TRUE;
}

extern "C" DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lk(g_lock);
  Item* i = FindItem(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!i) return kMissing;
  DWORD previous = i->state & MF_CHECKED;
  // Only the check bit changes, so a grayed item stays grayed. Without MF_CHECKED in flags the
  // mark is removed.
  i->state = (i->state & ~(UINT)MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

extern "C" BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lk(g_lock);
  Item* i = FindItem(menu, item, (flags & MF_BYPOSITION) != 0);
  // Becomes -1 as a BOOL, which sets it apart from 0, the answer for an item that was enabled.
  if (!i) return (BOOL)kMissing;
  BOOL previous = (BOOL)(i->state & (MF_GRAYED | MF_DISABLED));
  i->state = (i->state & ~(UINT)(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

extern "C" UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lk(g_lock);
  Item* i = FindItem(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!i) return (UINT)kMissing;
  UINT state = i->state | i->type;
  if (i->sub) {
    auto it = g_menus.find(i->sub);
    // For a submenu the item count goes above the low byte: three items and no other flags give
    // 0x300 | 0x10, which is 0x310. A submenu destroyed on its own counts as 0 items.
    state |= MF_POPUP | ((it != g_menus.end() ? (UINT)it->second.items.size() : 0u) << 8);
  }
  return state;
}

extern "C" int ZqSimMenuCount(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Counts submenus as well as top-level menus.
  return (int)g_menus.size();
}
