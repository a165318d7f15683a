// Paths of the GDI+ stand-in: text outlines from FreeType in the face file
// a font family stands for, widening with round joins, affine transforms and
// an anti-aliased scanline fill.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gdiplus/gpimage.h"

namespace Gdiplus {

struct PathPoint {
  double x, y;
};

class GpPath {
 public:
  FillMode mode = FillModeAlternate;
  // Closing is implied: users of a figure join its last point to the first by wrapping the index,
  // so the first point need not be repeated.
  std::vector<std::vector<PathPoint>> figures;  // each closed
};
class GpStringFormat {};
class GpPen {
 public:
  ARGB color = 0;
  double width = 1;
};
class GpMatrix {
 public:
  // Starts as the identity. A point maps to x * m[0] + y * m[2] + m[4] and x * m[1] + y * m[3] +
  // m[5], so the last two entries are the translation.
  double m[6] = {1, 0, 0, 1, 0, 0};
};

}  // namespace Gdiplus

using namespace Gdiplus;

namespace {

// Guards g_ft, which is created on first use and then shared. The functions that use FreeType hold
// the lock for the whole time they have a face open.
std::mutex g_ftLock;
FT_Library g_ft = nullptr;

// State passed through FreeType's outline callbacks. The callbacks append to figures and keep last
// as the starting point of the next segment, since FreeType passes only the control and end
// points.
struct Decomposer {
  std::vector<std::vector<PathPoint>>* figures;
  double ox, oy;  // pen position and baseline
  PathPoint last;
  // FreeType gives 1/64 pixel units with y pointing up, while paths have y pointing down. With the
  // baseline at 100, a y of 640 becomes 100 - 10 = 90.
  PathPoint Map(const FT_Vector* v) const { return {ox + v->x / 64.0, oy - v->y / 64.0}; }
};

// Opens a new figure for each contour. The other callbacks append to the newest figure, so they
// depend on this one having run first. Returning 0 tells FreeType to go on.
int MoveTo(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->figures->emplace_back();
  d->last = d->Map(to);
  d->figures->back().push_back(d->last);
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->last = d->Map(to);
  d->figures->back().push_back(d->last);
  return 0;
}
// Flattens a quadratic curve into eight chords. The loop starts at 1 because the start point is
// already in the figure, and at i = 8 the weights are 0, 0 and 1, so the curve ends on its end
// point. Halfway they are 0.25, 0.5 and 0.25.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  const PathPoint p0 = d->last, c = d->Map(control), p1 = d->Map(to);
  for (int i = 1; i <= 8; ++i) {
    const double t = i / 8.0, u = 1 - t;
    d->figures->back().push_back({u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, u * u * p0.y + 2 * u * t * c.y + t * t * p1.y});
  }
  d->last = p1;
  return 0;
}
// The cubic counterpart, with ten chords. Halfway the weights are 0.125, 0.375, 0.375 and 0.125.
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  const PathPoint p0 = d->last, a = d->Map(c1), b = d->Map(c2), p1 = d->Map(to);
  for (int i = 1; i <= 10; ++i) {
    const double t = i / 10.0, u = 1 - t;
    d->figures->back().push_back({u * u * u * p0.x + 3 * u * u * t * a.x + 3 * u * t * t * b.x + t * t * t * p1.x,
                                  u * u * u * p0.y + 3 * u * u * t * a.y + 3 * u * t * t * b.y + t * t * t * p1.y});
  }
  d->last = p1;
  return 0;
}

// Signed area by the shoelace sum; the sign gives the direction of travel. The square (0,0),
// (1,0), (1,1), (0,1) gives 1, and the same points in reverse give -1.
double Area(const std::vector<PathPoint>& f) {
  double a = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const PathPoint& p = f[i];
    const PathPoint& q = f[(i + 1) % f.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// Gives each added piece a non-negative area. Overlapping pieces then add to the winding number
// instead of cancelling out, which the winding fill of a widened path relies on.
void AddOriented(std::vector<std::vector<PathPoint>>& out, std::vector<PathPoint> f) {
  if (Area(f) < 0) std::reverse(f.begin(), f.end());
  out.push_back(std::move(f));
}

}  // namespace

extern "C" {

Status WINAPI GdipCreatePath(FillMode mode, GpPath** path) {
  if (!path || (mode != FillModeAlternate && mode != FillModeWinding)) return InvalidParameter;
  GpPath* p = new (std::nothrow) GpPath();
  if (!p) return OutOfMemory;
  p->mode = mode;
  *path = p;
  return Ok;
}

Status WINAPI GdipDeletePath(GpPath* path) {
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}

Status WINAPI GdipClonePath(GpPath* path, GpPath** clone) {
  if (!path || !clone) return InvalidParameter;
  GpPath* c = new (std::nothrow) GpPath(*path);
  if (!c) return OutOfMemory;
  *clone = c;
  return Ok;
}

Status WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], WORD) {
  if (!family || !name) return InvalidParameter;
  std::lock_guard<std::mutex> lock(g_ftLock);
  if (!g_ft && FT_Init_FreeType(&g_ft)) return GenericError;
  FT_Face face = nullptr;
  if (family->file.empty() || FT_New_Face(g_ft, family->file.c_str(), 0, &face)) return FontFamilyNotFound;
  const char* n = face->family_name ? face->family_name : "";
  int i = 0;
  // Keeps at most 31 characters, so the terminator fits in name[32]. Going through unsigned char
  // stops bytes above 127 from being sign-extended.
  for (; n[i] && i < 31; ++i) name[i] = (WCHAR)(unsigned char)n[i];
  name[i] = 0;
  FT_Done_Face(face);
  return Ok;
}

Status WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
  if (!format) return InvalidParameter;
  GpStringFormat* f = new (std::nothrow) GpStringFormat();
  if (!f) return OutOfMemory;
  *format = f;
  return Ok;
}

Status WINAPI GdipDeleteStringFormat(GpStringFormat* format) {
  if (!format) return InvalidParameter;
  delete format;
  return Ok;
}

// Appends the outlines of the text to the path, with the top left corner of the layout as origin.
// The width and height of the layout are not used, so lines break only at '\n'.
Status WINAPI GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                                REAL emSize, const RectF* layout, const GpStringFormat*) {
  // Writing the test as !(emSize > 0) also refuses NaN, which emSize <= 0 would let through.
  if (!path || !text || !family || !layout || !(emSize > 0) || emSize > 2000) return InvalidParameter;
  // A negative length means that the text is null-terminated.
  size_t n = length < 0 ? std::char_traits<char16_t>::length(text) : (size_t)length;
  const std::string& file = family->file;
  if (file.empty()) return FontFamilyNotFound;
  std::lock_guard<std::mutex> lock(g_ftLock);
  if (!g_ft && FT_Init_FreeType(&g_ft)) return GenericError;
  FT_Face face = nullptr;
  if (FT_New_Face(g_ft, file.c_str(), 0, &face)) return GenericError;
  // At 72 dots per inch a point equals a pixel, so emSize is in pixels here. FreeType takes it in
  // 1/64 units: 16 becomes 1024.
  FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(emSize * 64), 72, 72);
  const double ascent = face->size->metrics.ascender / 64.0;
  const double lineHeight = face->size->metrics.height / 64.0;
  const double scale = emSize / face->units_per_EM;
  // The layout gives the top of the line, while glyphs sit on the baseline, so the ascent is
  // added.
  Decomposer d{&path->figures, layout->X, layout->Y + ascent, {0, 0}};
  const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  double lineStart = layout->X;
  for (size_t i = 0; i < n; ++i) {
    unsigned c = text[i];
    // Joins a surrogate pair into one code point and steps over its second half: 0xD83D 0xDE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c == '\n') {
      d.ox = lineStart, d.oy += lineHeight;
      continue;
    }
    // A character that fails to load is left out and does not move the pen.
    if (FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) continue;
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      // The family's face is its regular one: bold and italic are made
      // from it, as a system without those faces does.
      FT_Outline* outline = &face->glyph->outline;
      // Skipped when the face is already bold, which would thicken it twice. The strength is 1/24
      // of the em: at size 24 it is 64 units, or one pixel.
      if ((style & FontStyleBold) && !(face->style_flags & FT_STYLE_FLAG_BOLD))
        FT_Outline_Embolden(outline, (FT_Pos)std::lround(emSize * 64 / 24));
      if ((style & FontStyleItalic) && !(face->style_flags & FT_STYLE_FLAG_ITALIC)) {
        // Shifts x by 0x3800 / 0x10000 = 0.21875 of the height above the baseline, so a point 10
        // pixels up moves about 2.2 to the right and the baseline stays put.
        FT_Matrix shear = {0x10000, 0x3800, 0, 0x10000};
        FT_Outline_Transform(outline, &shear);
      }
      FT_Outline_Decompose(outline, &funcs, &d);
    }
    const double advance = face->glyph->advance.x / 64.0;
    if (style & (FontStyleUnderline | FontStyleStrikeout)) {
      // Underline metrics come in font units, and scale turns them into pixels. With 2048 units
      // per em at size 16, a thickness of 150 gives about 1.17. Thinner bars are raised to one
      // pixel.
      const double thick = std::max(1.0, face->underline_thickness * scale);
      // Adds one rectangle as wide as the current character's advance. Bars of neighbouring
      // characters meet edge to edge and form a continuous line.
      auto bar = [&](double y) {
        path->figures.push_back({{d.ox, y}, {d.ox + advance, y}, {d.ox + advance, y + thick}, {d.ox, y + thick}});
      };
      // underline_position is the centre of the line and is negative below the baseline, so
      // subtracting it moves down; half the thickness then gives the top edge.
      if (style & FontStyleUnderline) bar(d.oy - face->underline_position * scale - thick / 2);
      if (style & FontStyleStrikeout) bar(d.oy - ascent / 3);
    }
    d.ox += advance;
  }
  FT_Done_Face(face);
  // A figure of fewer than three points covers nothing.
  path->figures.erase(std::remove_if(path->figures.begin(), path->figures.end(),
                                     [](const std::vector<PathPoint>& f) { return f.size() < 3; }),
                      path->figures.end());
  return Ok;
}

Status WINAPI GdipCreatePen1(ARGB color, REAL width, Unit, GpPen** pen) {
  if (!pen || width < 0) return InvalidParameter;
  GpPen* p = new (std::nothrow) GpPen();
  if (!p) return OutOfMemory;
  p->color = color, p->width = width;
  *pen = p;
  return Ok;
}

Status WINAPI GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}

// Replaces the outline by the area a pen would cover: a rectangle along each edge and a 12-sided
// disc at each point. The pieces overlap freely and are not merged; the fill mode set at the end
// makes them act as one shape.
Status WINAPI GdipWidenPath(GpPath* path, GpPen* pen, GpMatrix*, REAL) {
  if (!path || !pen) return InvalidParameter;
  // Half the pen width, but at least 0.5, so that a pen of width 0 still draws a line one pixel
  // wide.
  const double r = std::max(0.5, pen->width / 2);
  std::vector<std::vector<PathPoint>> out;
  const int sides = 12;
  for (const auto& f : path->figures)
    for (size_t i = 0; i < f.size(); ++i) {
      const PathPoint p = f[i], q = f[(i + 1) % f.size()];
      const double dx = q.x - p.x, dy = q.y - p.y, len = std::sqrt(dx * dx + dy * dy);
      // Repeated points have no direction and would divide by zero. They still get their disc
      // below.
      if (len > 1e-9) {
        // The normal of the edge, scaled to r. For a pen of width 4 and an edge from (0,0) to
        // (10,0) it is (0, 2), so the rectangle spans y from -2 to 2. Its area comes out as -40,
        // and AddOriented reverses it.
        const double nx = -dy / len * r, ny = dx / len * r;
        AddOriented(out, {{p.x + nx, p.y + ny}, {q.x + nx, q.y + ny}, {q.x - nx, q.y - ny}, {p.x - nx, p.y - ny}});
      }
      std::vector<PathPoint> join;
      for (int k = 0; k < sides; ++k) {
        const double a = 2 * M_PI * k / sides;
        join.push_back({p.x + r * std::cos(a), p.y + r * std::sin(a)});
      }
      AddOriented(out, std::move(join));
    }
  path->figures.swap(out);
  // With the alternate mode, places covered by two pieces would turn into holes.
  path->mode = FillModeWinding;
  return Ok;
}

// Measures the points as they stand. The matrix and pen are not applied, so the caller must
// transform or widen the path beforehand.
Status WINAPI GdipGetPathWorldBoundsI(GpPath* path, Rect* bounds, const GpMatrix*, const GpPen*) {
  if (!path || !bounds) return InvalidParameter;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& f : path->figures)
    for (const PathPoint& p : f) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  // The starting limits are still crossed only when there was no point at all; such a path gets an
  // empty rectangle.
  if (x0 > x1) {
    *bounds = Rect(0, 0, 0, 0);
    return Ok;
  }
  // Rounds outwards so that the rectangle holds the whole path: x from 1.2 to 3.5 gives left 1 and
  // width 4 - 1 = 3. floor is needed because a cast would turn -0.5 into 0.
  const int ix = (int)std::floor(x0), iy = (int)std::floor(y0);
  *bounds = Rect(ix, iy, (int)std::ceil(x1) - ix, (int)std::ceil(y1) - iy);
  return Ok;
}

Status WINAPI GdipCreateMatrix(GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  GpMatrix* m = new (std::nothrow) GpMatrix();
  if (!m) return OutOfMemory;
  *matrix = m;
  return Ok;
}

Status WINAPI GdipDeleteMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  delete matrix;
  return Ok;
}

Status WINAPI GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, MatrixOrder order) {
  if (!matrix) return InvalidParameter;
  double* m = matrix->m;
  if (order == MatrixOrderAppend) {
    m[4] += dx, m[5] += dy;
  } else {
    // Prepending applies the shift before the matrix, so the shift itself is transformed. With a
    // scale of 2, moving by 5 adds 10 here but only 5 when appended.
    m[4] += dx * m[0] + dy * m[2];
    m[5] += dx * m[1] + dy * m[3];
  }
  return Ok;
}

Status WINAPI GdipTransformPath(GpPath* path, GpMatrix* matrix) {
  if (!path) return InvalidParameter;
  if (!matrix) return Ok;
  const double* m = matrix->m;
  // Both coordinates are computed before p is assigned, so the new y is still based on the old x.
  for (auto& f : path->figures)
    for (PathPoint& p : f) p = {p.x * m[0] + p.y * m[2] + m[4], p.x * m[1] + p.y * m[3] + m[5]};
  return Ok;
}

// Scanline fill with four sample lines per pixel row. Crossings with the edges are sorted into
// spans, the spans add up to a coverage per pixel, and the brush colour is blended by that
// coverage.
Status WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!graphics || !brush || !path || !graphics->image) return InvalidParameter;
  GpImage& img = *graphics->image;
  const int W = img.width, H = img.height;
  if (W <= 0 || H <= 0) return InvalidParameter;
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  for (const auto& f : path->figures)
    for (size_t i = 0; i < f.size(); ++i) {
      const PathPoint p = f[i], q = f[(i + 1) % f.size()];
      // A horizontal edge crosses no sample line and would lead to a division by zero below.
      if (p.y == q.y) continue;
      // Edges are stored with the smaller y first, and dir remembers the original direction for
      // the winding count.
      edges.push_back(p.y < q.y ? Edge{p.x, p.y, q.x, q.y, 1} : Edge{q.x, q.y, p.x, p.y, -1});
    }
  const bool smooth = true;
  const int sub = smooth ? 4 : 1;
  std::vector<double> cover(W);
  std::vector<std::pair<double, int>> xs;
  const uint32_t color = brush->colour;
  for (int y = 0; y < H; ++y) {
    std::fill(cover.begin(), cover.end(), 0.0);
    bool any = false;
    for (int s = 0; s < sub; ++s) {
      // The samples lie at 0.125, 0.375, 0.625 and 0.875 within the row.
      const double sy = y + (s + 0.5) / sub;
      xs.clear();
      // The lower end counts and the upper does not, so a corner shared by two edges that continue
      // in the same direction gives one crossing, not two.
      for (const Edge& e : edges)
        if (sy >= e.y0 && sy < e.y1) xs.push_back({e.x0 + (sy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir});
      if (xs.empty()) continue;
      std::sort(xs.begin(), xs.end());
      int winding = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        winding += xs[i].second;
        // Winding fills wherever the running sum is not zero. Alternate fills from each even
        // crossing to the next: between crossings 0 and 1, then between 2 and 3.
        const bool inside = path->mode == FillModeWinding ? winding != 0 : (i % 2) == 0;
        if (!inside) continue;
        double a = std::max(0.0, xs[i].first), b = std::min((double)W, xs[i + 1].first);
        if (!smooth) a = std::floor(a + 0.5), b = std::floor(b + 0.5);
        if (b <= a) continue;
        any = true;
        // Adds the share of each pixel that the span covers. A span from 2.25 to 4.5 adds 0.75, 1
        // and 0.5 to pixels 2, 3 and 4, each divided by the four sample lines.
        for (int x = (int)a; x < W && x < b; ++x) cover[x] += (std::min(b, x + 1.0) - std::max(a, (double)x)) / sub;
      }
    }
    if (!any) continue;
    for (int x = 0; x < W; ++x) {
      const double c = std::min(1.0, cover[x]);
      if (c <= 0) continue;
      const uint32_t a = (uint32_t)std::lround((color >> 24) * c);
      if (!a) continue;
      uint32_t& d = img.Row(y)[x];
      const uint32_t src = (a << 24) | (color & 0xFFFFFF);
      const uint32_t da = d >> 24;
      // An opaque source hides what is below, and a fully transparent target has no colour to
      // contribute, so both cases store the source directly.
      if (a == 255 || da == 0) {
        d = src;
        continue;
      }
      // Source-over blending for colours not multiplied by alpha, hence the division by ao in ch.
      // Since a is at least 1, ao is above zero. Red 255 with alpha 128 over opaque black gives ao
      // = 1 and red 128.
      const double as = a / 255.0, ad = da / 255.0, ao = as + ad * (1 - as);
      auto ch = [&](int sh) {
        return (uint32_t)std::lround((((src >> sh) & 255) * as + ((d >> sh) & 255) * ad * (1 - as)) / ao) << sh;
      };
      d = ((uint32_t)std::lround(ao * 255) << 24) | ch(16) | ch(8) | ch(0);
    }
  }
  return Ok;
}

}  // extern "C"
