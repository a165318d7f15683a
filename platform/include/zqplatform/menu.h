// Menus (user32): menus and pop-up menus of items with a command, a text,
// a type and a state. Items are found by command (searching the pop-up
// menus too) or by position.
#pragma once

#include "zqplatform/win32.h"

#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_STRING 0x00000000L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L

#define MFT_STRING MF_STRING
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFS_ENABLED MF_ENABLED
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_UNCHECKED MF_UNCHECKED

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};
typedef MENUITEMINFOW* LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
static_assert(sizeof(MENUITEMINFOW) == (sizeof(void*) == 8 ? 80 : 48), "MENUITEMINFOW");

extern "C" {
HMENU CreateMenu(void);
HMENU CreatePopupMenu(void);
// Destroys the menu and the pop-up menus of its items.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// With MF_POPUP the id is the pop-up menu's handle.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
// The text is read with MIIM_STRING (or MIIM_TYPE for a string item): with
// dwTypeData NULL only cch is set, to the text's length; otherwise up to
// cch - 1 characters are copied, terminated, and cch set to the length
// copied.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
// The previous check (MF_CHECKED or MF_UNCHECKED) or enabled state
// (MF_ENABLED, MF_GRAYED, MF_DISABLED); (DWORD)-1 for a missing item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// The item's state and type flags; (UINT)-1 for a missing item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
}
