// CEA-608 decoding: caption modes, channels, fields, characters and attributes,
// fed as cc_data triplets inside caption distribution packets.
#include <gtest/gtest.h>

#include "caption_packets.h"

using namespace cctest;

namespace {

// Miscellaneous control codes (second byte); first byte 0x14 for CC1/CC3,
// 0x1C for CC2/CC4.
constexpr uint8_t RCL = 0x20, BS = 0x21, DER = 0x24, RU2 = 0x25, RU3 = 0x26, RDC = 0x29,
                  RTD = 0x2B, EDM = 0x2C, CR = 0x2D, ENM = 0x2E, EOC = 0x2F;

// A control code as broadcast: sent twice.
Bytes Ctl(uint8_t marker, uint8_t b1, uint8_t b2) { return Triplets608(marker, {{b1, b2}, {b1, b2}}); }
// Only for CC1: the marker selects field 1 and the first byte 0x14 the first channel of that
// field. Other channels call Ctl directly.
Bytes Cc1(uint8_t b2) { return Ctl(kField1, 0x14, b2); }
// Text pairs carry no channel of their own. They go to the channel that the last control code on
// field 1 addressed, which is CC2 in some tests below.
Bytes Text1(const std::string& s) { return TextTriplets(kField1, s); }

// Preamble address code for CC1 row 14 (counted from 0), white, indent 0.
const Bytes kPacRow14 = Ctl(kField1, 0x14, 0x70);

const _cc608_cell& Cell(const _cc608_buffer& g, int row, int col) { return g.rows[row].cells[col]; }

// Pop-on text goes to a hidden grid that EOC exchanges with the shown one, so nothing is announced
// until then. The bytes are literal here, so this test does not depend on the parity helper: 0x14
// has two bits set and becomes 0x94, while 0x20 has one and stays.
TEST(CC608PopOn, CaptionIsBuiltOffScreenAndAnnouncedOnceAtEndOfCaption) {
  Recorder rec;
  // RCL ENM PAC "HELLO" written out with their parity bits.
  const Bytes written = {0xFC, 0x94, 0x20, 0xFC, 0x94, 0x20, 0xFC, 0x94, 0xAE, 0xFC, 0x94, 0xAE,
                         0xFC, 0x94, 0x70, 0xFC, 0x94, 0x70, 0xFC, 0xC8, 0x45, 0xFC, 0x4C, 0x4C,
                         0xFC, 0x4F, 0x80};
  ASSERT_EQ(0, rec.Feed(written));
  EXPECT_TRUE(rec.calls().empty()) << "text of a pop-on caption is not shown before EOC";
  ASSERT_EQ(0, rec.Feed(Cc1(EOC)));
  // EOC was sent twice but acts once; a second exchange would have announced again. CC1 to CC4 are
  // announced as -1 to -4.
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  const _cc608_buffer& g = rec.calls()[0].grid;
  EXPECT_EQ("HELLO", RowText(g, 14));
  // Five letters were sent as three pairs, the last filled up with a null, and the null takes no
  // column.
  EXPECT_EQ(5, g.rows[14].cursor_column);
  EXPECT_EQ(5, g.rows[14].highest_column);
  EXPECT_EQ(14, g.cursor_row);
  for (int r = 0; r < 14; ++r) EXPECT_EQ("", RowText(g, r)) << "row " << r;

  // The next caption replaces the first one completely.
  rec.Clear();
  rec.Feed(Cat({Cc1(RCL), Cc1(ENM), Ctl(kField1, 0x13, 0x50) /* row 11 */, Text1("NEXT"), Cc1(EOC)}));
  // ENM clears only the hidden grid, so it announces nothing; the single call comes from EOC.
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  EXPECT_EQ("NEXT", RowText(rec.calls()[0].grid, 11));
  // EOC shows a whole grid, so the row of the earlier caption does not survive beside the new one.
  EXPECT_EQ("", RowText(rec.calls()[0].grid, 14));
}

// With RU3 and base row 14 the window is rows 12 to 14. Two carriage returns move L1 from row 14
// through 13 to 12; the third pushes it out of the window, but that becomes visible only with the
// next announced text.
TEST(CC608RollUp, CarriageReturnRollsTheRowsOfTheWindowUp) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RU3), kPacRow14, Text1("L1"), Cc1(CR), Text1("L2"), Cc1(CR), Text1("L3"),
                Cc1(CR)}));
  // Every character pair is announced; the roll itself is not.
  EXPECT_EQ(3u, rec.calls().size());
  // This snapshot was taken when L3 was written, before the third carriage return, so L1 is still
  // there.
  const _cc608_buffer& after3 = rec.calls().back().grid;
  EXPECT_EQ("L1", RowText(after3, 12));
  EXPECT_EQ("L2", RowText(after3, 13));
  EXPECT_EQ("L3", RowText(after3, 14));
  rec.Clear();
  rec.Feed(Text1("L4"));
  ASSERT_EQ(1u, rec.calls().size());
  const _cc608_buffer& g = rec.calls()[0].grid;
  // L1 left the window at its top and must not linger in the row above it.
  EXPECT_EQ("", RowText(g, 11));
  EXPECT_EQ("L2", RowText(g, 12));
  EXPECT_EQ("L3", RowText(g, 13));
  EXPECT_EQ("L4", RowText(g, 14)) << "the base row starts again at column 0";
  EXPECT_EQ(2, g.rows[14].cursor_column);

  // Going to two rows keeps only the two lowest rows rolling.
  rec.Clear();
  rec.Feed(Cat({Cc1(RU2), Cc1(CR), Text1("L5")}));
  // The return lifts L4 to row 13 and L5 is written on the base row; no new preamble is needed
  // after RU2.
  const _cc608_buffer& g2 = rec.calls().back().grid;
  EXPECT_EQ("L4", RowText(g2, 13));
  EXPECT_EQ("L5", RowText(g2, 14));
}

// Paint-on writes straight into the shown grid, so each text pair gives one announcement and no
// EOC is needed.
TEST(CC608PaintOn, EveryCharacterPairIsShownAtOnce) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RDC), Ctl(kField1, 0x11, 0x40) /* row 0 */, Text1("AB")}));
  ASSERT_EQ(1u, rec.calls().size());
  EXPECT_EQ("AB", RowText(rec.calls()[0].grid, 0));
  rec.Feed(Text1("C"));
  // A single letter with a null beside it is still one pair and one announcement.
  ASSERT_EQ(2u, rec.calls().size());
  EXPECT_EQ("ABC", RowText(rec.calls()[1].grid, 0));
  // Backspace and delete to end of row act on the shown row (and are not announced).
  rec.Feed(Cat({Cc1(BS), Text1("D")}));
  // The backspace removes C and puts the cursor back on column 2, where D is written.
  EXPECT_EQ("ABD", RowText(rec.calls().back().grid, 0));
  rec.Feed(Cat({Ctl(kField1, 0x11, 0x40), Cc1(DER), Text1("X")}));
  // The preamble returns to column 0 and DER clears from there to the end of the row. Without the
  // clearing, X would leave "XBD".
  EXPECT_EQ("X", RowText(rec.calls().back().grid, 0));
}

// RTD sends the following text to text mode, which is not announced, even on a carriage return.
// RCL switches back to captions, and the caption that follows must contain none of the text sent
// before.
TEST(CC608TextMode, TextIsNeverShownAndLeavesTheCaptionsAlone) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RTD), Text1("TEXT SERVICE DATA"), Cc1(CR), Text1("MORE")}));
  EXPECT_TRUE(rec.calls().empty());
  rec.Feed(Cat({Cc1(RCL), kPacRow14, Text1("CAP"), Cc1(EOC)}));
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  const _cc608_buffer& g = rec.calls()[0].grid;
  EXPECT_EQ("CAP", RowText(g, 14));
  for (int r = 0; r < 14; ++r) EXPECT_EQ("", RowText(g, r));
}

TEST(CC608Characters, BasicSpecialAndExtendedCharactersBecomeCodePoints) {
  // The codes are those expected in row 0 from column 0 on, one per column, so a character placed
  // twice or one column off fails the case.
  struct Case {
    std::vector<Bytes> input;  // after RDC and a PAC to row 0
    std::vector<int32_t> codes;
  };
  // Each doubled special code gives one character. An extended code first steps back over the
  // fallback character before it: "ss" followed by the code for 0xDF leaves 's' in column 0 and
  // 0xDF in column 1. In the channel 2 case the first bytes have 0x08 added (0x11 becomes 0x19),
  // and the last announcement is therefore the grid of CC2.
  const std::vector<Case> cases = {
      {{Text1("*\\^_`")}, {225, 233, 237, 243, 250}},
      {{Text1("{|}~"), Triplets608(kField1, {{0x7F, 0x00}})}, {231, 247, 209, 241, 9608}},
      {{Ctl(kField1, 0x11, 0x30), Ctl(kField1, 0x11, 0x37), Ctl(kField1, 0x11, 0x34)}, {174, 9834, 8482}},
      {{Ctl(kField1, 0x11, 0x39)}, {25}},  // transparent space
      // An extended character replaces the basic character before it.
      {{Text1("E"), Ctl(kField1, 0x12, 0x21)}, {0xC9}},
      {{Text1("ss"), Ctl(kField1, 0x13, 0x34)}, {'s', 0xDF}},
      {{Text1("A"), Ctl(kField1, 0x13, 0x38), Text1("a"), Ctl(kField1, 0x13, 0x39)}, {0xC5, 0xE5}},
      {{Text1("\""), Ctl(kField1, 0x12, 0x2E), Text1("\""), Ctl(kField1, 0x12, 0x2F)}, {0x201C, 0x201D}},
      // Channel 2 codes of the same sets.
      {{Ctl(kField1, 0x1C, RDC), Ctl(kField1, 0x19, 0x40), Ctl(kField1, 0x19, 0x3F)}, {251}},
  };
  // A new decoder for each case keeps the cursor, the mode and the repeated-code memory from
  // carrying over.
  for (size_t i = 0; i < cases.size(); ++i) {
    Recorder rec;
    Bytes in = Cat({Cc1(RDC), Ctl(kField1, 0x11, 0x40)});
    for (const Bytes& b : cases[i].input) in = Cat({in, b});
    rec.Feed(in);
    ASSERT_FALSE(rec.calls().empty()) << "case " << i;
    const _cc608_buffer& g = rec.calls().back().grid;
    for (size_t c = 0; c < cases[i].codes.size(); ++c) {
      EXPECT_EQ(cases[i].codes[c], Cell(g, 0, static_cast<int>(c)).code) << "case " << i << " column " << c;
      EXPECT_EQ(1, Cell(g, 0, static_cast<int>(c)).in_use);
    }
    // The next column has to be unused, which catches an extended character that was added behind
    // the basic one instead of replacing it.
    EXPECT_EQ(0, Cell(g, 0, static_cast<int>(cases[i].codes.size())).in_use) << "case " << i;
  }
}

// Colours and styles belong to the pen and are copied into each cell as it is written, so later
// codes leave earlier cells alone. The mid-row codes and the black foreground code each take one
// column, drawn as a space with the new attributes. That puts G, I, R and K in columns 0, 2, 4 and
// 6.
TEST(CC608Attributes, PreamblesMidRowCodesAndBackgroundsSetColoursItalicsAndUnderline) {
  Recorder rec;
  // The last preamble shows how an indent is coded: 0x57 less 0x40 is 0x17, and 0x17 less 0x10 is
  // 7. Halved, that gives 3 steps of 4 columns, hence column 12, and the odd remainder turns the
  // underline on.
  rec.Feed(Cat({Cc1(RCL),
                Ctl(kField1, 0x10, 0x2A),  // background yellow, taken by the next preamble
                Ctl(kField1, 0x14, 0x63),  // row 14, green underlined
                Text1("G"),
                Ctl(kField1, 0x11, 0x2E),  // mid-row: white italic (puts a space)
                Text1("I"),
                Ctl(kField1, 0x11, 0x29),  // mid-row: red underlined
                Text1("R"),
                Ctl(kField1, 0x17, 0x2F),  // black foreground, underlined
                Text1("K"),
                Ctl(kField1, 0x11, 0x4E),  // row 0, white italic
                Text1("i"),
                Ctl(kField1, 0x12, 0x57),  // row 2, indent 12 ... (index 0x17: indent 12 underlined)
                Text1("n"),
                Cc1(EOC)}));
  ASSERT_EQ(1u, rec.calls().size());
  const _cc608_buffer& g = rec.calls()[0].grid;
  struct Expect {
    int row, col;
    int32_t code, fg, bg;
    uint8_t italic, underline;
  };
  // The background stays 10 in all the cells: it was set once, and neither the mid-row codes nor
  // the later preambles reset it.
  const Expect cells[] = {
      {14, 0, 'G', CC608_FG_GREEN, 10, 0, 1}, {14, 1, ' ', CC608_FG_WHITE, 10, 1, 0},
      {14, 2, 'I', CC608_FG_WHITE, 10, 1, 0}, {14, 3, ' ', CC608_FG_RED, 10, 0, 1},
      {14, 4, 'R', CC608_FG_RED, 10, 0, 1},   {14, 5, ' ', CC608_FG_BLACK, 10, 0, 1},
      {14, 6, 'K', CC608_FG_BLACK, 10, 0, 1}, {0, 0, 'i', CC608_FG_WHITE, 10, 1, 0},
      {2, 12, 'n', CC608_FG_WHITE, 10, 0, 1},
  };
  for (const Expect& e : cells) {
    const _cc608_cell& c = Cell(g, e.row, e.col);
    SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(1, c.in_use);
    EXPECT_EQ(e.fg, c.foreground);
    EXPECT_EQ(e.bg, c.background);
    EXPECT_EQ(e.italic, c.italic);
    EXPECT_EQ(e.underline, c.underline);
  }
  EXPECT_EQ(0, Cell(g, 2, 11).in_use) << "an indent skips cells";
}

TEST(CC608Channels, EachOfTheFourChannelsKeepsItsOwnCaptions) {
  Recorder rec;
  // The marker selects the field and the first byte the channel within it: 0x14 for CC1 or CC3,
  // 0x1C for CC2 or CC4. The text triplets name only the field, so they rely on the control codes
  // sent just before.
  auto popOn = [](uint8_t marker, uint8_t b1, const std::string& text) {
    return Cat({Ctl(marker, b1, RCL), Ctl(marker, b1, ENM), Ctl(marker, b1, 0x70), TextTriplets(marker, text),
                Ctl(marker, b1, EOC)});
  };
  rec.Feed(popOn(kField1, 0x14, "ONE"));
  rec.Feed(popOn(kField1, 0x1C, "TWO"));
  rec.Feed(popOn(kField2, 0x14, "THREE"));
  rec.Feed(popOn(kField2, 0x1C, "FOUR"));
  // Each caption is announced once, in the order of its EOC, and no channel causes a call for
  // another.
  ASSERT_EQ((std::vector<int>{-1, -2, -3, -4}), rec.Ids());
  const char* texts[] = {"ONE", "TWO", "THREE", "FOUR"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[i], RowText(rec.calls()[i].grid, 14)) << "CC" << i + 1;
}

// A doubled code here has a pair of the other field between its two halves, so each field has to
// remember its last control code by itself. The two lists must have equal length, because the loop
// below indexes both with one counter.
TEST(CC608Fields, InterleavedFieldsShowEachChannelItsOwnText) {
  Recorder rec;
  // One cc_data section per frame carries a field-1 and a field-2 pair, as
  // broadcast: CC1 pop-on and CC3 roll-up run side by side.
  const std::vector<Pair> f1 = {{0x14, RCL}, {0x14, RCL}, {0x14, 0x70}, {0x14, 0x70}, {'C', 'C'}, {'1', 0},
                                {0x14, EOC}, {0x14, EOC}};
  const std::vector<Pair> f2 = {{0x14, RU2}, {0x14, RU2}, {0x14, 0x70}, {0x14, 0x70}, {'C', 'C'}, {'3', 0},
                                {0x14, CR},  {0x14, CR}};
  Bytes in;
  for (size_t i = 0; i < f1.size(); ++i) {
    in = Cat({in, Triplets608(kField1, {f1[i]}), Triplets608(kField2, {f2[i]})});
  }
  rec.Feed(in);
  const _cc608_buffer* cc1 = nullptr;
  std::vector<std::string> cc3;
  for (const Announcement& a : rec.calls()) {
    ASSERT_TRUE(a.id == -1 || a.id == -3) << a.id;
    // Points into the recorder's list, which stays unchanged because nothing more is fed in this
    // test.
    if (a.id == -1) cc1 = &a.grid;
    if (a.id == -3) cc3.push_back(RowText(a.grid, 14));
  }
  ASSERT_NE(nullptr, cc1);
  EXPECT_EQ("CC1", RowText(*cc1, 14));
  for (int r = 0; r < 14; ++r) EXPECT_EQ("", RowText(*cc1, r));
  // Roll-up announces each of its two text pairs, while the carriage return at the end announces
  // nothing; otherwise a third, empty entry would follow.
  EXPECT_EQ((std::vector<std::string>{"CC", "CC3"}), cc3);
}

// The two EOC halves are next to each other on field 1 although field 2 sends an XDS packet, a
// control code and text in between. If field 2 data cleared the memory of field 1, the second half
// would act as a new EOC.
TEST(CC608Fields, FieldTwoDataBetweenADoubledCodeDoesNotMakeItActTwice) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RCL), kPacRow14, Text1("SHOWN")}));
  // EOC, an XDS packet and CC3 text on field 2, then the EOC repeated.
  rec.Feed(Cat({Triplets608(kField1, {{0x14, EOC}}),
                Triplets608(kField2, {{0x01, 0x03}, {'T', 'I'}, {0x0F, 0x1D}}),
                Triplets608(kField2, {{0x14, RDC}, {'x', 'y'}}),
                Triplets608(kField1, {{0x14, EOC}})}));
  std::vector<Announcement> cc1;
  // CC3 is in paint-on mode and may announce its own text, so only the calls for CC1 are counted.
  for (const Announcement& a : rec.calls()) {
    if (a.id == -1) cc1.push_back(a);
  }
  ASSERT_EQ(1u, cc1.size()) << "the repeated EOC would swap the caption away again";
  EXPECT_EQ("SHOWN", RowText(cc1[0].grid, 14));
}

// CC2 has a caption to erase and CC3 never had one, yet EDM announces both. CC1 shares field 1
// with CC2 and must stay as it was.
TEST(CC608Fields, EraseOnOneChannelLeavesTheOthersAndAnnouncesOnlyItself) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RCL), kPacRow14, Text1("KEEP"), Cc1(EOC)}));
  rec.Feed(Cat({Ctl(kField1, 0x1C, RCL), Ctl(kField1, 0x1C, 0x70), Text1("GONE"), Ctl(kField1, 0x1C, EOC)}));
  rec.Clear();
  rec.Feed(Ctl(kField1, 0x1C, EDM));  // CC2
  rec.Feed(Ctl(kField2, 0x14, EDM));  // CC3
  ASSERT_EQ((std::vector<int>{-2, -3}), rec.Ids());
  for (int r = 0; r < 15; ++r) EXPECT_EQ("", RowText(rec.calls()[0].grid, r));
  // The erased grid is in its cleared state.
  for (const auto& row : rec.calls()[0].grid.rows) {
    for (const auto& cell : row.cells) {
      ASSERT_EQ(32, cell.code);
      ASSERT_EQ(0, cell.in_use);
      ASSERT_EQ(CC608_FG_WHITE, cell.foreground);
      ASSERT_EQ(CC608_BG_BLACK, cell.background);
    }
  }
  // The erase resets the pens and the cursor as well as the cells, so text written later does not
  // inherit old attributes.
  const _cc608_buffer& erased = rec.calls()[0].grid;
  for (const _cc608_pen* pen : {&erased.pen, &erased.rows[0].pen, &erased.rows[14].pen}) {
    EXPECT_EQ(0, pen->italic);
    EXPECT_EQ(0, pen->underline);
    EXPECT_EQ(CC608_FG_WHITE, pen->foreground);
    EXPECT_EQ(CC608_BG_BLACK, pen->background);
  }
  EXPECT_EQ(0, erased.cursor_row);
  // CC1 still shows its caption: paint-on text lands next to it.
  rec.Clear();
  rec.Feed(Cat({Cc1(RDC), Ctl(kField1, 0x11, 0x40), Text1("+")}));
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  // Paint-on adds to the grid already on screen, which makes the surviving caption visible in the
  // same announcement as the new character.
  EXPECT_EQ("KEEP", RowText(rec.calls()[0].grid, 14));
  EXPECT_EQ("+", RowText(rec.calls()[0].grid, 0));
}

// On field 2 a first byte such as 0x01 opens an XDS packet, and printable pairs then belong to it
// until 0x0F or a caption control code ends it. Field 1 has no such state.
TEST(CC608Fields, XdsPacketsHidePrintablePairsOfFieldTwoOnly) {
  Recorder rec;
  rec.Feed(Cat({Ctl(kField2, 0x14, RDC), Ctl(kField2, 0x14, 0x70), TextTriplets(kField2, "A")}));
  // The baseline: one CC3 announcement, so that further ones can be counted.
  ASSERT_EQ(1u, rec.calls().size());
  rec.Feed(Cat({Triplets608(kField2, {{0x01, 0x03}}), TextTriplets(kField2, "HIDDEN"),
                Cat({Cc1(RDC), kPacRow14, Text1("F1")})}));
  // Field 1 goes on while field 2 carries XDS.
  ASSERT_EQ(std::vector<int>({-3, -1}), rec.Ids());
  rec.Feed(Cat({Triplets608(kField2, {{0x0F, 0x1C}}), TextTriplets(kField2, "B")}));
  ASSERT_EQ(-3, rec.calls().back().id);
  // The hidden pairs did not move the cursor either: B follows A directly in column 1.
  EXPECT_EQ("AB", RowText(rec.calls().back().grid, 14));
  // A field-2 control code also ends an XDS packet.
  rec.Feed(Cat({Triplets608(kField2, {{0x02, 0x01}}), TextTriplets(kField2, "hid"), Ctl(kField2, 0x14, 0x70),
                TextTriplets(kField2, "C")}));
  // The three hidden letters leave no trace. C overwrites A in column 0 and B remains in column 1.
  EXPECT_EQ("CB", RowText(rec.calls().back().grid, 14)) << "the preamble moved the cursor back to column 0";
}

// A run of equal control pairs acts once, however long it is, and only a different pair makes the
// code act again. Had the last of the three backspaces acted, E would be gone and the row would
// read "ABCD!".
TEST(CC608Control, RepeatedControlPairActsOnceUntilAnotherPairComesBetween) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RDC), kPacRow14, Text1("ABCDEF")}));
  rec.Feed(Triplets608(kField1, {{0x14, BS}, {0x14, BS}, {'x', 0}, {0x14, BS}, {0x14, BS}, {0x14, BS}}));
  rec.Feed(Text1("!"));
  // First BS pair deletes F; x is put and deleted by the next BS; the third
  // BS right after it is a repetition.
  EXPECT_EQ("ABCDE!", RowText(rec.calls().back().grid, 14));
}

// A pair is taken or dropped as a whole: the third entry has a good first byte, 'C', but its
// second, 0x44, has an even number of bits, so neither is written. An entry that slipped through
// would cause a call or move Z from column 2.
TEST(CC608Control, IgnoredAndMalformedPairsChangeNothing) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RDC), kPacRow14, Text1("AB")}));
  rec.Clear();
  Bytes in = Cat({Ctl(kField1, 0x10, 0x60),                     // preamble without a row
                  Bytes{kField1, 0x41, 0x42},                  // both bytes with bad parity
                  Bytes{kField1, Odd('C'), 0x44},              // second byte bad parity
                  Bytes{0xF8, Odd('D'), Odd('E')},             // cc_valid 0
                  Ctl(kField1, 0x16, 0x21),                    // unassigned
                  Triplets608(kField1, {{0, 0}})});            // null pair
  rec.Feed(in);
  EXPECT_TRUE(rec.calls().empty());
  rec.Feed(Text1("Z"));
  EXPECT_EQ("ABZ", RowText(rec.calls().back().grid, 14));
  // The preamble that names no row must leave the cursor row alone.
  EXPECT_EQ(14, rec.calls().back().grid.cursor_row);
}

// After A the cursor is on column 1; a tab offset of 3 moves it to 4, where B goes. The preamble
// 0x7E then gives indent 28, and an offset of 2 makes it 30, so C and D fill the last two columns.
// E and F have no room and do not wrap to another row.
TEST(CC608Control, TabOffsetsAndTheEndOfTheRow) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RDC), kPacRow14, Text1("A"), Ctl(kField1, 0x17, 0x23), Text1("B"),
                Ctl(kField1, 0x14, 0x7E) /* indent 28 */, Ctl(kField1, 0x17, 0x22), Text1("CDEF")}));
  const _cc608_buffer& g = rec.calls().back().grid;
  EXPECT_EQ("A   B", RowText(g, 14).substr(0, 5));
  EXPECT_EQ('C', Cell(g, 14, 30).code);
  EXPECT_EQ('D', Cell(g, 14, 31).code);
  // 32 is one past the last column and marks a full row.
  EXPECT_EQ(32, g.rows[14].cursor_column) << "characters past column 31 are dropped";
  EXPECT_EQ(32, g.rows[14].highest_column);
}

// The first byte 0x1F is 0x17 for the second channel, so these codes also switch the text back to
// CC2 after CC1 was addressed. A is in column 0, the offset moves the cursor from 1 to 3 for B,
// the colour code puts a space in 4, and C lands in 5.
TEST(CC608Control, ChannelTwoTabOffsetsAndBlackForegroundAddressChannelTwo) {
  Recorder rec;
  rec.Feed(Cat({Ctl(kField1, 0x1C, RDC), Ctl(kField1, 0x1C, 0x70), Text1("A"),
                Cc1(RDC), kPacRow14,           // CC1 addressed in between
                Ctl(kField1, 0x1F, 0x22),      // CC2 tab offset 2
                Text1("B"),
                Ctl(kField1, 0x1F, 0x2F),      // CC2 black, underlined
                Text1("C")}));
  ASSERT_FALSE(rec.calls().empty());
  EXPECT_EQ(-2, rec.calls().back().id);
  const _cc608_buffer& g = rec.calls().back().grid;
  EXPECT_EQ("A  B C", RowText(g, 14));
  EXPECT_EQ(CC608_FG_BLACK, Cell(g, 14, 5).foreground);
  EXPECT_EQ(1, Cell(g, 14, 5).underline);
  for (const Announcement& a : rec.calls()) EXPECT_NE(-1, a.id) << "nothing was written to CC1";
}

// Switching from pop-on to roll-up clears the shown caption at once. That is a visible change, so
// RU2 itself is announced, with an empty grid, before any new text arrives.
TEST(CC608Modes, RollUpAfterPopOnErasesTheShownCaption) {
  Recorder rec;
  rec.Feed(Cat({Cc1(RCL), kPacRow14, Text1("POP"), Cc1(EOC)}));
  rec.Clear();
  rec.Feed(Cc1(RU2));
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  EXPECT_EQ("", RowText(rec.calls()[0].grid, 14));
  rec.Feed(Cat({kPacRow14, Text1("RU")}));
  EXPECT_EQ("RU", RowText(rec.calls().back().grid, 14));
}

// The recorder starts with every channel enabled. Disabling -5 silences CC1 as well, and enabling
// -3 brings back CC3 alone; even the erase of CC1, which would normally be announced, makes no
// call.
TEST(CC608Channels, DisabledChannelsAreNeverAnnounced) {
  Recorder rec;
  KRDisableOutputChannel(rec.decoder(), -5);
  KREnableOutputChannel(rec.decoder(), -3);
  rec.Feed(Cat({Cc1(RDC), kPacRow14, Text1("ONE"), Ctl(kField2, 0x14, RDC), Ctl(kField2, 0x14, 0x70),
                TextTriplets(kField2, "THREE"), Cc1(EDM)}));
  ASSERT_FALSE(rec.calls().empty());
  for (const Announcement& a : rec.calls()) EXPECT_EQ(-3, a.id);
  EXPECT_EQ("THREE", RowText(rec.calls().back().grid, 14));

  KRDisableOutputChannel(rec.decoder(), -3);
  rec.Clear();
  rec.Feed(Cat({Ctl(kField2, 0x14, EDM), TextTriplets(kField2, "X")}));
  // With CC3 off too, neither its erase nor its text is announced.
  EXPECT_TRUE(rec.calls().empty());
}

// Each packet holds one pair, and here the control codes come only once: the first copy already
// acts, so a doubled code is not required.
TEST(CC608AncillaryPairs, SinglePairPacketsDecodeAndBadPacketsAreRefused) {
  Recorder rec;
  const Pair seq[] = {{0x14, RCL}, {0x14, 0x70}, {'O', 'K'}, {0x14, EOC}};
  for (const Pair& p : seq) {
    Bytes anc = Anc608(0x00, p);
    ASSERT_EQ(0, KRDecodeCC608(rec.decoder(), anc.data(), 6));
  }
  ASSERT_EQ(std::vector<int>{-1}, rec.Ids());
  EXPECT_EQ("OK", RowText(rec.calls()[0].grid, 14));

  // The length is passed apart from the bytes, so a table row can test the length given to the
  // decoder as well as the header fields.
  struct Case {
    Bytes packet;
    int length;
    int result;
  };
  const Case cases[] = {
      {{0x61, 0x02, 0x03}, 3, 3},
      {{0x60, 0x02, 0x03, 0x00, 0x80, 0x80}, 6, 4},
      {{0x61, 0x01, 0x03, 0x00, 0x80, 0x80}, 6, 6},
      {{0x61, 0x02, 0x03, 0x00, 0x80, 0x80, 0x00}, 7, 6},
      {{0x61, 0x02, 0x02, 0x00, 0x80, 0x80}, 6, 7},
      {{0x61, 0x02, 0x03, 0x02, 0x80, 0x80}, 6, 0},  // not a CEA-608 cc_type: skipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, KRDecodeCC608(rec.decoder(), c.packet.data(), c.length));
  }
  EXPECT_EQ(CC_RESULT_SHORT_PACKET, KRDecodeCC608(rec.decoder(), nullptr, 6));
  // This packet gives 4 with a real decoder, so the result shows that the missing decoder is
  // noticed before the packet is examined.
  EXPECT_EQ(CC_RESULT_NULL_DECODER, KRDecodeCC608(nullptr, cases[1].packet.data(), 6));
}

}  // namespace
