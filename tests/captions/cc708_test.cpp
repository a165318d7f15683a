// CEA-708 decoding: windows, text, pens, attributes and the screens announced
// for service 1, fed as DTVCC packets in caption distribution packets.
#include <gtest/gtest.h>

#include "caption_packets.h"

using namespace cctest;

namespace {

// DF0: visible, priority 0, anchor (70, 10), anchor point 0, 2 rows,
// 32 columns, window and pen style 0 (a new window takes style 1).
const Bytes kDefineWindow0 = {0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00};

TEST(CC708Windows, RollUpStyleTextIsAnnouncedAtEachCarriageReturn) {
  Recorder rec;
  ASSERT_EQ(0, rec.Feed708(Cat({kDefineWindow0, {'H', 'E', 'L', 'L', 'O'}})));
  EXPECT_TRUE(rec.calls().empty()) << "text without a carriage return is not announced";
  rec.Feed708({0x0D, 'W', 'O', 'R', 'L', 'D'});
  ASSERT_EQ(std::vector<int>{0}, rec.Ids());
  ASSERT_EQ(1, rec.calls()[0].count708);
  EXPECT_EQ("HELLO|", rec.calls()[0].windows[0]);
  rec.Feed708({0x0D});
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("WORLD|", rec.calls()[1].windows[0]) << "a return on the last row scrolls";

  const _cc708_tv_window& w = rec.calls()[1].records[0];
  EXPECT_EQ(1, w.defined);
  EXPECT_EQ(0, w.window_id);
  EXPECT_EQ(1, w.visible);
  EXPECT_EQ(70, w.anchor_vertical);
  EXPECT_EQ(10, w.anchor_horizontal);
  EXPECT_EQ(0, w.relative_positioning);
  EXPECT_EQ(2, w.row_count);
  EXPECT_EQ(32, w.column_count);
  EXPECT_EQ(1, w.window_style);
  EXPECT_EQ(1, w.pen_style);
  EXPECT_EQ(3u, w.attributes.scroll_direction);  // style 1: bottom to top
  EXPECT_EQ(0u, w.attributes.print_direction);
  EXPECT_EQ(1, w.cursor_row);
  EXPECT_EQ(0, w.cursor_column);
  EXPECT_EQ(0x3F, w.cell_colors[0][0].foreground_color) << "pen defaults: white on black";
  EXPECT_EQ(0, w.cell_colors[0][0].background_color);
  EXPECT_EQ(12, w.cell_attributes[0][0].text_tag);
  EXPECT_EQ(1, w.cell_attributes[0][0].pen_size);
}

TEST(CC708Windows, HiddenWindowIsShownHiddenToggledAndDeleted) {
  Recorder rec;
  // DF1: hidden, priority 1, 1 row of 10 columns; SPA italics + underline;
  // SPC yellow on translucent blue, edge red; "HI".
  rec.Feed708({0x99, 0x01, 0x10, 0x20, 0x00, 0x09, 0x00, 0x90, 0x00, 0xC0, 0x91, 0x3C, 0x83, 0x30, 'H', 'I'});
  EXPECT_TRUE(rec.calls().empty());
  rec.Feed708({0x89, 0x02});  // DSW window 1; window 0 is not defined
  ASSERT_EQ(1u, rec.calls().size());
  ASSERT_EQ(1, rec.calls()[0].count708);
  EXPECT_EQ("HI", rec.calls()[0].windows[0]);
  const _cc708_tv_window& w = rec.calls()[0].records[0];
  EXPECT_EQ(1, w.window_id);
  EXPECT_EQ(1, w.priority);
  EXPECT_EQ(1, w.cell_attributes[0][1].italics);
  EXPECT_EQ(1, w.cell_attributes[0][1].underline);
  EXPECT_EQ(0x3C, w.cell_colors[0][1].foreground_color);
  EXPECT_EQ(0, w.cell_colors[0][1].foreground_opacity);
  EXPECT_EQ(0x03, w.cell_colors[0][1].background_color);
  EXPECT_EQ(2, w.cell_colors[0][1].background_opacity);
  EXPECT_EQ(0x30, w.cell_colors[0][1].edge_color);

  rec.Feed708({0x89, 0x02});  // already visible: no change, no announcement
  EXPECT_EQ(1u, rec.calls().size());
  rec.Feed708({0x8A, 0x02});  // HDW
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ(0, rec.calls()[1].count708);
  rec.Feed708({0x8B, 0x03});  // TGW windows 0 (undefined) and 1
  ASSERT_EQ(3u, rec.calls().size());
  EXPECT_EQ(1, rec.calls()[2].count708);
  rec.Feed708({0x8C, 0x02});  // DLW
  ASSERT_EQ(4u, rec.calls().size());
  EXPECT_EQ(0, rec.calls()[3].count708);
  rec.Feed708({'X', 0x0D, 0x89, 0xFF});  // no current window, nothing defined
  EXPECT_EQ(4u, rec.calls().size());
}

TEST(CC708Windows, ScreenListsVisibleWindowsByPriority) {
  Recorder rec;
  // Windows 0 (priority 3), 1 (priority 1) and 2 (priority 3), one letter each.
  rec.Feed708({0x98, 0x23, 0x00, 0x00, 0x00, 0x05, 0x00, 'A', 0x99, 0x21, 0x10, 0x00, 0x00, 0x05, 0x00, 'B',
               0x9A, 0x23, 0x20, 0x00, 0x00, 0x05, 0x00, 'C'});
  rec.Feed708({0x89, 0x00, 0x8B, 0x00});  // TGW with an empty bitmap rebuilds
  ASSERT_EQ(1u, rec.calls().size());
  const Announcement& a = rec.calls()[0];
  ASSERT_EQ(3, a.count708);
  EXPECT_EQ(1, a.records[0].window_id);
  EXPECT_EQ(0, a.records[1].window_id) << "equal priorities keep window order";
  EXPECT_EQ(2, a.records[2].window_id);
  EXPECT_EQ((std::vector<std::string>{"B", "A", "C"}), a.windows);
  // An empty window is not on the screen.
  rec.Feed708({0x88, 0x02});  // CLW window 1 (shown): announced
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ((std::vector<std::string>{"A", "C"}), rec.calls()[1].windows);
}

TEST(CC708Windows, DefinitionFieldsAndTheirLimits) {
  struct Case {
    Bytes define;  // DFn and six parameter bytes
    int id, priority, vertical, horizontal, relative, rows, columns, anchorPoint, penStyle, windowStyle;
  };
  const Case cases[] = {
      // horizontal 200 with 20 columns is placed at 190; vertical 74 with 2 rows at 73
      {{0x98, 0x27, 0x4A, 0xC8, 0x81, 0x13, 0x00}, 0, 7, 73, 190, 0, 2, 20, 8, 1, 1},
      // relative positioning, 16 rows, 64 columns, window style 2, pen style 3
      {{0x9D, 0x38, 0xB2, 0x32, 0x4F, 0x3F, 0x13}, 5, 0, 50, 50, 1, 16, 64, 4, 3, 2},
  };
  for (const Case& c : cases) {
    Recorder rec;
    rec.Feed708(Cat({c.define, {'x', 0x0D}}));
    ASSERT_EQ(1u, rec.calls().size());
    const _cc708_tv_window& w = rec.calls()[0].records[0];
    EXPECT_EQ(c.id, w.window_id);
    EXPECT_EQ(c.priority, w.priority);
    EXPECT_EQ(c.vertical, w.anchor_vertical);
    EXPECT_EQ(c.horizontal, w.anchor_horizontal);
    EXPECT_EQ(c.relative, w.relative_positioning);
    EXPECT_EQ(c.rows, w.row_count);
    EXPECT_EQ(c.columns, w.column_count);
    EXPECT_EQ(c.anchorPoint, w.anchor_point);
    EXPECT_EQ(c.penStyle, w.pen_style);
    EXPECT_EQ(c.windowStyle, w.window_style);
    EXPECT_EQ(0, std::memcmp(w.last_definition, c.define.data() + 1, 6));
  }
  // Style 2 has a transparent fill; style 7 prints top to bottom.
  Recorder rec;
  rec.Feed708({0x98, 0x20, 0x00, 0x00, 0x00, 0x05, 0x38, 'x', 0x0D});
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ(2u, rec.calls()[0].records[0].attributes.print_direction);
  EXPECT_EQ(1u, rec.calls()[0].records[0].attributes.scroll_direction);
}

TEST(CC708Windows, RepeatedDefinitionChangesNothingAndANewStyleClears) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {'A', 'B'}, kDefineWindow0, {'C', 0x0D}}));
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ("ABC|", rec.calls()[0].windows[0]) << "the cursor stayed after the repeated definition";
  // The same window with window style 4 clears its text.
  rec.Feed708({0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x20, 'D', 0x0D});
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("D|", rec.calls()[1].windows[0]) << "rows cleared";
  EXPECT_EQ(1, rec.calls()[1].records[0].attributes.word_wrap);
}

TEST(CC708Windows, WindowAttributesAreDecoded) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {0x97, 0x8A, 0xC5, 0xD6, 0x5B, 'x', 0x0D}}));
  ASSERT_EQ(1u, rec.calls().size());
  const _cc708_window_attr& a = rec.calls()[0].records[0].attributes;
  EXPECT_EQ(0x0A, a.fill_color);
  EXPECT_EQ(2, a.fill_opacity);
  EXPECT_EQ(5, a.border_color);
  EXPECT_EQ(3, a.border_type_low);
  EXPECT_EQ(7u, a.border_type);
  EXPECT_EQ(2u, a.justify);
  EXPECT_EQ(1u, a.scroll_direction);
  EXPECT_EQ(1u, a.print_direction);
  EXPECT_EQ(1, a.word_wrap);
  EXPECT_EQ(3u, a.display_effect);
  EXPECT_EQ(2u, a.effect_direction);
  EXPECT_EQ(5, a.effect_speed);
}

TEST(CC708Text, CodeSetsMapToCodePoints) {
  struct Case {
    Bytes codes;
    std::vector<uint16_t> text;
  };
  const Case cases[] = {
      {{'a', 0x7F, 0xE9, 0xA0}, {'a', 0x266C, 0xE9, 0xA0}},       // G0, G1
      {{0x10, 0x39, 0x10, 0x30, 0x10, 0x7D}, {0x2122, 0x2588, 0x2500}},  // G2
      {{0x10, 0x20, 0x10, 0x40}, {' ', ' '}},                     // TSP, undefined G2
      {{0x10, 0xA0, 0x10, 0xA1}, {6, ' '}},                       // G3
      {{0x18, 0x26, 0x3A, 0x18, 0x00, 0x41}, {0x263A, 'A'}},       // P16
      // C2 and C3 codes are skipped with their parameter bytes.
      {{0x10, 0x09, 'z', 'B', 0x10, 0x18, 1, 2, 3, 'C'}, {'B', 'C'}},
      {{0x10, 0x80, 1, 2, 3, 4, 'D', 0x10, 0x8F, 1, 2, 3, 4, 5, 'E'}, {'D', 'E'}},
      // Variable-length C3 codes carry their length in the next byte.
      {{0x10, 0x90, 0x03, 'x', 'y', 'z', 'F'}, {'F'}},
      // C0 codes with parameters and the unused ones.
      {{0x11, 'q', 0x03, 0x00, 'G', 0x1F, 'r', 's', 'H'}, {'G', 'H'}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    Recorder rec;
    rec.Feed708(Cat({kDefineWindow0, cases[i].codes, {0x0D}}));
    ASSERT_EQ(1u, rec.calls().size()) << "case " << i;
    const _cc708_tv_window& w = rec.calls()[0].records[0];
    const auto& expect = cases[i].text;
    for (size_t c = 0; c < expect.size(); ++c) {
      EXPECT_EQ(expect[c], w.row_text[0][c].code) << "case " << i << " column " << c;
      EXPECT_EQ(1, w.row_text[0][c].in_use);
    }
    EXPECT_EQ(0, w.row_text[0][expect.size()].in_use) << "case " << i;
  }
}

TEST(CC708Text, CursorCodesMoveWithinTheWindow) {
  Recorder rec;
  // BS steps back without erasing, HCR clears the row, FF goes home, SPL
  // places the cursor.
  rec.Feed708(Cat({kDefineWindow0, {'A', 'B', 0x08, 'C', 0x0D, 'x', 'y', 0x0E, 'D', 0x0C, 'E', 0x92, 0x00, 0x05,
                                    'F', 0x0D}}));
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("AC|", rec.calls()[0].windows[0]);
  EXPECT_EQ("EC   F|D", rec.calls()[1].windows[0]);
  // Right-to-left printing (SWA print direction 1) moves the cursor left.
  Recorder rtl;
  rtl.Feed708(Cat({kDefineWindow0, {0x97, 0x00, 0x00, 0x10, 0x00, 0x92, 0x00, 0x05, 'a', 'b', 'c', 0x0D}}));
  ASSERT_EQ(1u, rtl.calls().size());
  EXPECT_EQ("   cba|", rtl.calls()[0].windows[0]);
}

TEST(CC708Storage, TextBeyondTheRowStorageIsDroppedAndWideRowsAreKept) {
  Recorder rec;
  // DF0 with 16 rows and 64 columns; SPL to row 15 (no storage) and to
  // columns past 31 of row 14.
  rec.Feed708({0x98, 0x20, 0x00, 0x00, 0x0F, 0x3F, 0x00, 0x92, 0x0F, 0x3F, 'X', 'Q', 0x92, 0x0E, 0x3E, 'Y', 'Z',
               'W'});
  rec.Feed708({0x92, 0x00, 0x28, 'L', 0x0D});
  ASSERT_EQ(1u, rec.calls().size());
  const _cc708_tv_window& w = rec.calls()[0].records[0];
  EXPECT_EQ('L', w.row_text[0][40].code);
  EXPECT_EQ('Y', w.row_text[14][62].code);
  EXPECT_EQ('W', w.row_text[14][63].code) << "the cursor stays in the last column";
  EXPECT_EQ(1, w.cursor_row);
  // Returns down to the last stored row scroll within the 15 stored rows.
  Bytes returns(14, 0x0D);
  rec.Feed708(returns);
  const _cc708_tv_window& s = rec.calls().back().records[0];
  EXPECT_EQ(14, s.cursor_row);
  EXPECT_EQ('W', s.row_text[13][63].code);
  EXPECT_EQ(0, s.row_text[14][63].in_use);
  EXPECT_EQ(0, s.row_text[14][0].in_use);
}

TEST(CC708Errors, CommandCutOffByTheBlockEndResetsTheService) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {'A', 0x0D}}));
  ASSERT_EQ(1u, rec.calls().size());
  rec.Feed708({'B', 0x97, 0x00});  // SetWindowAttributes needs five bytes
  rec.Feed708({'C', 0x0D, 0x89, 0x01});
  EXPECT_EQ(1u, rec.calls().size()) << "the window is gone after the reset";
  rec.Feed708(Cat({kDefineWindow0, {'D', 0x0D}}));
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("D|", rec.calls()[1].windows[0]);
}

TEST(CC708Errors, PacketWhoseBlockOverrunsResetsAfterTheEarlierBlocks) {
  Recorder rec;
  // Sequence 0, size code 6 (12 bytes): a service-1 block of 9 bytes (DF0,
  // 'A', CR), then a block header claiming 4 bytes where one is left.
  const Bytes packet = {0x06, 0x29, 0x98, 0x20, 0x46, 0x0A, 0x01, 0x1F, 0x00, 'A', 0x0D, 0x24};
  rec.Feed(DtvccTriplets(packet));
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ("A|", rec.calls()[0].windows[0]);
  EXPECT_EQ(-1, rec.object()->packet_sequence);
  rec.Feed708({'B', 0x0D, 0x89, 0x01});
  EXPECT_EQ(1u, rec.calls().size()) << "the services were reset";
}

TEST(CC708Packets, FullSizePacketIsAssembledAndBytesPastItAreDropped) {
  Recorder rec;
  // Size code 0: 128 bytes. Three service-1 blocks of 31 bytes, then null
  // block headers up to the end.
  Bytes packet = {0x00, 0x3F, 0x98, 0x20, 0x00, 0x00, 0x02, 0x29, 0x00};  // DF0: 3 rows of 42 columns
  for (int i = 0; i < 24; ++i) packet.push_back(static_cast<uint8_t>('a' + i));
  packet.push_back(0x3F);
  for (int i = 0; i < 31; ++i) packet.push_back(static_cast<uint8_t>('A' + i % 26));
  packet.push_back(0x3F);
  for (int i = 0; i < 30; ++i) packet.push_back(static_cast<uint8_t>('0' + i % 10));
  packet.push_back(0x0D);
  while (packet.size() < 128) packet.push_back(0x00);
  ASSERT_EQ(128u, packet.size());
  Bytes triplets = DtvccTriplets(packet);
  triplets.resize(triplets.size() - 3);  // no invalid continuation: the next start hands it over
  // Continuations past the 128 bytes are dropped.
  for (int i = 0; i < 4; ++i) triplets.insert(triplets.end(), {kDtvccData, 0x8F, 0x8F});
  rec.Feed(triplets);
  EXPECT_TRUE(rec.calls().empty());
  rec.Feed({kDtvccStart, 0x00, 0x00});
  ASSERT_EQ(1u, rec.calls().size());
  // Without word wrap the cursor stays in the last column, where the rest of
  // the second block and the whole third block land in turn.
  EXPECT_EQ("abcdefghijklmnopqrstuvwxABCDEFGHIJKLMNOPQ9||", rec.calls()[0].windows[0]);
  EXPECT_EQ(1, rec.calls()[0].records[0].cursor_row);
  EXPECT_EQ(42, rec.calls()[0].records[0].column_count);
}

TEST(CC708Errors, IncompletePacketResetsTheServices) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {'A', 0x0D}}));
  ASSERT_EQ(1u, rec.calls().size());
  // A packet announcing 8 bytes that stops after 4, then the next start.
  rec.Feed({kDtvccStart, 0x44, 0x22, kDtvccData, 'B', 0x0D});
  rec.Feed708({'C', 0x0D, 0x89, 0x01});
  EXPECT_EQ(1u, rec.calls().size());
  rec.Feed708(Cat({kDefineWindow0, {'D', 0x0D}}));
  EXPECT_EQ(2u, rec.calls().size());
}

TEST(CC708Errors, ResetThenRedefineReusesTheRowBlocks) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {'A', 0x0D}}));
  ASSERT_EQ(1u, rec.calls().size());
  _cc708_cell* before = rec.calls()[0].records[0].row_text[0];
  for (int i = 0; i < 50; ++i) rec.Feed708(Cat({{0x8F}, kDefineWindow0, {'B', 0x0D}}));
  ASSERT_EQ(51u, rec.calls().size());
  EXPECT_EQ(before, rec.calls().back().records[0].row_text[0]);
  EXPECT_EQ("B|", rec.calls().back().windows[0]);
}

TEST(CC708Services, OnlyServiceOneIsAnnounced) {
  Recorder rec;
  rec.Feed708(Cat({kDefineWindow0, {'S', '2', 0x0D}}), 2);
  rec.Feed708(Cat({kDefineWindow0, {'S', '6', 0x0D}}), 6);
  EXPECT_TRUE(rec.calls().empty());
  rec.Feed708(Cat({kDefineWindow0, {'S', '1', 0x0D}}), 1);
  ASSERT_EQ(std::vector<int>{0}, rec.Ids());
  EXPECT_EQ("S1|", rec.calls()[0].windows[0]);
}

TEST(CC708Services, DisabledServiceOrDecodingIsNotAnnounced) {
  Recorder rec;
  KRDisableOutputChannel(rec.decoder(), 1);
  rec.Feed708({0x98, 0x20, 0x46, 0x0A, 0x02, 0x1F, 0x00, 'A', 0x0D});  // three rows
  EXPECT_TRUE(rec.calls().empty());
  KREnableOutputChannel(rec.decoder(), 1);
  KRSetCC708DecodeType(rec.decoder(), true, false);
  rec.Feed708({'B', 0x0D});
  EXPECT_TRUE(rec.calls().empty());
  KRSetCC708DecodeType(rec.decoder(), true, true);
  rec.Feed708({'C', 0x0D});
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ("A|C|", rec.calls()[0].windows[0]);
}

}  // namespace
