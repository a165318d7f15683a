// The property page of the caption overlay filter: reads the settings
// through IIDecoderSet, lets the user edit a pending copy and applies what
// changed.
#ifndef ZQ_KRCEA708DECODERPROP_H
#define ZQ_KRCEA708DECODERPROP_H

#include <initializer_list>

#include "CaptionOverlay.h"
#include "zqplatform/strmbase.h"

// Dialog 101 and its controls.
enum {
  IDD_CC708DECODER_PROP = 101,
  IDS_CC708DECODER_TITLE = 102,
  IDC_FONT_OPEN = 1004,
  IDC_FONT_FILE = 1005,
  IDC_FONT_FILE_LABEL = 1006,
  IDC_WIDTH = 1007,
  IDC_HEIGHT = 1008,
  IDC_WIDTH_LABEL = 1009,
  IDC_HEIGHT_LABEL = 1010,
  IDC_CC608_LABEL = 1011,
  IDC_FONT_SIZE_RANGE = 1012,
  IDC_FONT_SIZE_LABEL = 1013,
  IDC_WIDTH_RANGE = 1014,
  IDC_HEIGHT_RANGE = 1015,
  IDC_CC608_FIELD = 1017,
  IDC_CC608_FIELD1 = 1018,
  IDC_CC608_FIELD2 = 1019,
  IDC_BACKGROUND_MODE = 1020,
  IDC_FONT_COLOR_MODE = 1021,
  IDC_BACKGROUND_R = 1022,
  IDC_BACKGROUND_G_LABEL = 1023,
  IDC_BACKGROUND_G = 1024,
  IDC_BACKGROUND_B_LABEL = 1025,
  IDC_BACKGROUND_B = 1026,
  IDC_BACKGROUND_A_LABEL = 1027,
  IDC_BACKGROUND_A = 1028,
  IDC_FONT_R = 1029,
  IDC_FONT_G_LABEL = 1030,
  IDC_FONT_G = 1031,
  IDC_FONT_B_LABEL = 1032,
  IDC_FONT_B = 1033,
  IDC_FONT_A_LABEL = 1034,
  IDC_FONT_A = 1035,
  IDC_FONT_R_LABEL = 1036,
  IDC_FONT_SIZE = 1037,
  IDC_BACKGROUND_R_LABEL = 1038,
  IDC_SHOW_708 = 1039,
  IDC_SHOW_608 = 1040,
};

class KRCEA708DecoderProp : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN owner, HRESULT* result);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT OnApplyChanges() override;

 private:
  explicit KRCEA708DecoderProp(LPUNKNOWN owner);
  ~KRCEA708DecoderProp() override;

  struct Colour {
    bool custom = false;
    int index = 0;  // 0 "DEFAULT", 1 "CUSTOM"
    int rgba[4] = {0, 0, 0, 0};
    bool operator==(const Colour& o) const {
      return custom == o.custom && rgba[0] == o.rgba[0] && rgba[1] == o.rgba[1] && rgba[2] == o.rgba[2] &&
             rgba[3] == o.rgba[3];
    }
  };
  struct Settings {
    WCHAR path[256] = {0};
    int fontSize = 100;
    int width = 720, height = 480;
    int field = 0;
    int channels[3] = {0, 0, 0};
    Colour background, font;
    bool show708 = false, show608 = false;
  };

  // Marks the page dirty (only once activated) and tells the page site.
  void SetDirty();
  // An edit's number after the page's typing rules; rewrites the edit when
  // a digit was dropped.
  int EditValue(int id, int above, int low = 0, int high = -1);
  void ShowColourEdits(bool background, bool show);
  void Show608Controls(bool show, int field);
  // Fills a drop-down list unless it holds that many items already.
  void FillCombo(int id, std::initializer_list<const WCHAR*> items);

  IIDecoderSet* m_pDecoderSet;
  bool m_initialised;
  Settings m_current;
  Settings m_pending;
};

#endif  // ZQ_KRCEA708DECODERPROP_H
