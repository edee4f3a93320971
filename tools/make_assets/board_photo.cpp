/*
 * Paints a picture of a circuit board from shapes and noise and returns it as a QImage.
 * RenderBoardPhoto works upwards on one double-size canvas: bench, board, silkscreen, part
 * shadows, parts, dust, bloom and lens falloff, then scales down and adds noise. Flat layers
 * become coverage fields through PaintCoverage, are softened by Blur and merged by CompositeOver;
 * parts paint straight onto the canvas. Copper, parts and silkscreen are separate sets of
 * coordinates that have to be kept in agreement by hand. One random generator runs through the
 * main steps, so their order also shapes the result.
 */
#include "board_photo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The photograph is drawn at twice its size and scaled down, which smooths
// every edge the way a lens would. All coordinates below are in photograph
// pixels; the painters carry the factor. Light falls from the upper left.

namespace
{

constexpr int W = BoardPhotoWidth;
constexpr int H = BoardPhotoHeight;
// Coverage fields and pixel loops are HW by HH, so the blur radii and noise cells used with them
// count high-resolution pixels: a blur of 6 is 3 photograph pixels. A different S would therefore
// change how soft the layers look.
constexpr int S = 2;
constexpr int HW = W * S;
constexpr int HH = H * S;

// Ends at x 594 and y 514. The two jacks start at x 4 and so hang over the left edge by 10.
const QRectF BoardRect(14, 16, 580, 498);
constexpr double BoardRadius = 7.0;

// Fixed seed: the same picture on every run.
class TRandom
{
public:
    explicit TRandom(std::uint64_t seed) : State(seed) {}
    // Steps the state by a fixed odd constant and returns a scrambled copy, so the mixing does not
    // feed back into the state. The arithmetic relies on unsigned overflow wrapping round. A call
    // moves the sequence on: one extra draw shifts the later values taken from the same object.
    std::uint64_t Next()
    {
        std::uint64_t z = (State += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the power of
    // 53. The result runs from 0 up to, but not including, 1.
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double a, double b) { return a + (b - a) * Uniform(); }
    // Four uniforms have mean 2 and variance 4/12, so subtracting 2 and multiplying by the square
    // root of 3 gives mean 0 and variance 1. The result stays within about -3.46 to 3.46, so the
    // grain has no extreme outliers.
    double Gauss()
    {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += Uniform();
        return (s - 2.0) * 1.7320508; // sum of uniforms: close enough, unit variance
    }

private:
    std::uint64_t State;
};

using TField = std::vector<float>;

double Clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
// Rounds to the nearest integer and limits it to the range of a colour channel; without the
// limits, a value above white would wrap when qRgb packs it. 254.6 becomes 255 and -3 becomes 0.
int Clamp255(double v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : int(v + 0.5));
}
// a and b must differ, because their distance is the divisor. The ramp is 0 at a, 1 at b and flat
// at both ends: between 170 and 250, a value of 190 gives t = 0.25 and a result of about 0.156.
double SmoothStep(double a, double b, double v)
{
    const double t = Clamp01((v - a) / (b - a));
    return t * t * (3 - 2 * t);
}

// Smooth value noise in -1..1 with the given cell size in field pixels.
TField ValueNoise(int w, int h, double cell, TRandom& rnd)
{
    // A pixel reads the four corners of its grid cell, so the grid needs nodes beyond the last
    // cell. A width of 64 with cell 16 gives 7 columns, and the last pixel reads columns 3 and 4.
    const int gw = int(w / cell) + 3, gh = int(h / cell) + 3;
    std::vector<float> grid(std::size_t(gw) * gh);
    for (float& g : grid)
        g = float(rnd.Range(-1, 1));
    TField out(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const double fy = y / cell;
        const int iy = int(fy);
        double ty = fy - iy;
        // Easing the fraction makes the slope zero at the grid nodes; plain linear blending would
        // show the grid as creases.
        ty = ty * ty * (3 - 2 * ty);
        for (int x = 0; x < w; ++x) {
            const double fx = x / cell;
            const int ix = int(fx);
            double tx = fx - ix;
            tx = tx * tx * (3 - 2 * tx);
            const float* r0 = &grid[std::size_t(iy) * gw + ix];
            const float* r1 = r0 + gw;
            const double a = r0[0] + (r0[1] - r0[0]) * tx;
            const double b = r1[0] + (r1[1] - r1[0]) * tx;
            out[std::size_t(y) * w + x] = float(a + (b - a) * ty);
        }
    }
    return out;
}

// Adds layers of value noise, each with half the strength and half the cell size of the one
// before. Cell 220 with three octaves uses cells of 220, 110 and 55. Dividing by the sum of the
// strengths, here 1 + 0.5 + 0.25 = 1.75, keeps the result within -1..1. At least one octave is
// needed, or that sum is 0.
TField Fractal(int w, int h, double cell, int octaves, TRandom& rnd)
{
    TField sum(std::size_t(w) * h, 0.0f);
    double amp = 1.0, total = 0.0;
    for (int o = 0; o < octaves; ++o) {
        const TField n = ValueNoise(w, h, cell, rnd);
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += float(amp * n[i]);
        total += amp;
        amp *= 0.5;
        cell *= 0.5;
    }
    for (float& v : sum)
        v = float(v / total);
    return sum;
}

// Averages over 2r + 1 neighbours, first along the rows, then along the columns. A running sum
// takes in the value entering the window and drops the one leaving it, so the cost per pixel does
// not grow with r. Reads beyond the border repeat the border value, so a shape that touches it
// does not fade there. A radius of zero or less leaves the field as it is.
void BoxBlurPass(TField& f, int w, int h, int r)
{
    if (r <= 0)
        return;
    std::vector<float> line(std::size_t(std::max(w, h)));
    const float norm = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        float* row = &f[std::size_t(y) * w];
        double acc = 0;
        for (int x = -r; x <= r; ++x)
            acc += row[std::clamp(x, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            // Results go to line first, because the sum still has to subtract the unblurred row[x
            // - r] later on. Writing in place would feed blurred values back into the window.
            line[x] = float(acc) * norm;
            acc += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
        }
        std::copy_n(line.begin(), w, row);
    }
    for (int x = 0; x < w; ++x) {
        double acc = 0;
        for (int y = -r; y <= r; ++y)
            acc += f[std::size_t(std::clamp(y, 0, h - 1)) * w + x];
        for (int y = 0; y < h; ++y) {
            line[y] = float(acc) * norm;
            // Moves the window on by one after y is stored: with r = 2 at y = 10 the sum covers 8
            // to 12, so 13 enters and 8 leaves.
            acc += f[std::size_t(std::min(y + r + 1, h - 1)) * w + x] -
                   f[std::size_t(std::max(y - r, 0)) * w + x];
        }
        for (int y = 0; y < h; ++y)
            f[std::size_t(y) * w + x] = line[y];
    }
}

// Three box passes come close to a Gaussian.
void Blur(TField& f, int w, int h, int r)
{
    // A pass reaches r pixels, so three of them spread an edge over up to 3r pixels to either
    // side.
    for (int i = 0; i < 3; ++i)
        BoxBlurPass(f, w, h, r);
}

// Painters made here take photograph coordinates, and the scale maps them to the large image. A
// QPainter can be neither copied nor moved, hence the pointer. The image must outlive the painter,
// and painting ends when the pointer goes out of scope, so callers hold it in a block that closes
// before they touch the pixels.
std::unique_ptr<QPainter> BeginHiRes(QImage& image)
{
    auto p = std::make_unique<QPainter>(&image);
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->setRenderHint(QPainter::TextAntialiasing);
    p->scale(S, S);
    return p;
}

// Coverage of whatever draw() paints, 0..1 per high-resolution pixel.
TField PaintCoverage(const std::function<void(QPainter&)>& draw)
{
    QImage image(HW, HH, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency means that untouched pixels count as 0, and that draw() can
    // cut areas back to 0 with the Clear composition mode.
    image.fill(Qt::transparent);
    {
        const auto p = BeginHiRes(image);
        draw(*p);
    }
    TField f(std::size_t(HW) * HH);
    for (int y = 0; y < HH; ++y) {
        // Just the alpha channel is read, so the colour used by draw() makes no difference.
        // Overlapping opaque shapes still count as 1.
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < HW; ++x)
            f[std::size_t(y) * HW + x] = float(qAlpha(row[x]) / 255.0);
    }
    return f;
}

QColor Grey(int v, int a = 255)
{
    return QColor(v, v, v, a);
}

// ---------------------------------------------------------------------------
// Copper: traces, vias and pours lie under the solder mask and only show as a
// lighter green with a faint relief.

struct TTrace {
    // An open polyline. RenderBoardPhoto strokes it twice: wider than Width to clear the pour,
    // then at Width to lay the trace itself.
    QPolygonF Points;
    double Width;
};

struct TVia {
    QPointF At;
    bool Signal; // signal vias keep a clearance ring in the ground pour
};

// Filled by BuildCopper and read when the copper mask is painted. The members hold geometry alone;
// what cuts into the pour and what adds to it is decided by the painting order in
// RenderBoardPhoto.
struct TCopper {
    std::vector<TTrace> Traces;
    std::vector<TVia> Vias;
    std::vector<QPolygonF> Gaps;       // isolation gaps, stroked
    std::vector<QRectF> PadClearances; // pads that are not ground
    std::vector<QPointF> Holes;        // mounting holes
};

// A route with a horizontal start, a chamfered vertical run at xTurn and a
// horizontal end, the way a router lays out buses.
QPolygonF Dogleg(QPointF a, QPointF b, double xTurn, double chamfer = 4.0)
{
    const double dy = b.y() - a.y();
    // The chamfer is limited to half the height difference, so the two corners cannot overlap;
    // with equal heights it is 0 and the route is a straight line. From (0, 0) to (20, 10) with
    // xTurn 8 and chamfer 4 the points are (0, 0), (8, 0), (12, 4), (12, 6), (16, 10) and (20,
    // 10). The end must not lie left of xTurn + 2c, or the last segment doubles back.
    const double c = std::min(chamfer, std::fabs(dy) / 2);
    const double s = dy < 0 ? -1 : 1;
    QPolygonF poly;
    poly << a << QPointF(xTurn, a.y()) << QPointF(xTurn + c, a.y() + s * c)
         << QPointF(xTurn + c, b.y() - s * c) << QPointF(xTurn + 2 * c, b.y()) << b;
    return poly;
}

// Chip geometry shared by copper, parts and silkscreen.
const QPointF ChipCentre(264, 165);
constexpr double ChipBody = 68;
constexpr int ChipPinsPerSide = 16;
constexpr double ChipPitch = 4.0;
constexpr double ChipLead = 8.0;

// Pin k (0..15) of a side: 0 left, 1 bottom, 2 right, 3 top (counter-clockwise from pin 1 at the
// upper left).
QPointF ChipPinTip(int side, int k)
{
    // Tips lie 34 + 8 - 1 = 41 from the centre and run from -30 to 30 along a side in steps of 4.
    // Pin 0 of side 0 is therefore at (223, 135).
    const double half = ChipBody / 2 + ChipLead - 1;
    const double off = -ChipPitch * (ChipPinsPerSide - 1) / 2 + ChipPitch * k;
    switch (side) {
    case 0:
        return ChipCentre + QPointF(-half, off);
    case 1:
        return ChipCentre + QPointF(off, half);
    case 2:
        // The offset changes sign on the right and on the top, so that the count carries on
        // counter-clockwise: side 2 starts at the bottom, at (305, 195), and ends at the top, at
        // (305, 135).
        return ChipCentre + QPointF(half, -off);
    default:
        return ChipCentre + QPointF(-off, -half);
    }
}

// Unit vector pointing away from the chip, with sides numbered as in ChipPinTip. y grows
// downwards, so the bottom side is (0, 1).
QPointF Outward(int side)
{
    switch (side) {
    case 0:
        return QPointF(-1, 0);
    case 1:
        return QPointF(0, 1);
    case 2:
        return QPointF(1, 0);
    default:
        return QPointF(0, -1);
    }
}

// Centre line of output row i, from 206 for row 0 to 374 for row 6. The traces, parts and
// silkscreen dots of a row are placed relative to it, while the connector they lead to has fixed
// coordinates.
double OptoY(int i)
{
    return 206 + 28 * i;
}

// The pads, a via beside each and the labels TP1 to TP6 are placed from this list. The label loop
// in DrawSilk counts to 6, so it has to follow when the length changes.
const QPointF TestPoints[] = {{110, 166}, {200, 446}, {334, 380},
                              {430, 470}, {356, 232}, {420, 56}};

// Lays out the wiring by hand in photograph coordinates. Many end points are meant to land on
// leads and pads placed by BuildParts, so moving a part means moving its traces as well. rnd
// decides which spare processor pins get a stub, and the caller goes on using the same generator
// afterwards.
TCopper BuildCopper(TRandom& rnd)
{
    TCopper c;
    auto trace = [&](const QPolygonF& pts, double width = 2.0) {
        c.Traces.push_back({pts, width});
    };
    auto line = [&](std::initializer_list<QPointF> pts, double width = 2.0) {
        trace(QPolygonF(QList<QPointF>(pts)), width);
    };

    // Ethernet: jack to magnetics, magnetics to the processor.
    for (int m = 0; m < 8; ++m) {
        if (m == 2 || m == 5)
            continue;
        // Matches the leads of the 8-per-side part that BuildParts puts at (152, 206): its centre
        // is at y 236 and its first lead lies 24.5 above that, at 211.5.
        const double y = 211.5 + 7 * m;
        line({QPointF(116, y), QPointF(146, y)}, 1.8);
    }
    {
        const int mags[] = {0, 1, 3, 4};
        const int pins[] = {11, 12, 14, 15};
        for (int i = 0; i < 4; ++i) {
            const QPointF from(188, 211.5 + 7 * mags[i]);
            const QPointF to = ChipPinTip(0, pins[i]);
            // A route turns 4 pixels further right than the one before it, so the upright runs lie
            // side by side at x 195, 199, 203 and 207 and do not cross on the way up to the pins.
            trace(Dogleg(from, to, 192 + 4 * i, 3), 1.8);
        }
    }
    // LED to the processor.
    line({QPointF(49, 121), QPointF(56, 128), QPointF(110, 128), QPointF(128, 146),
          QPointF(204, 146), QPointF(210, ChipPinTip(0, 1).y()), ChipPinTip(0, 1)});
    line({QPointF(33, 121), QPointF(28, 126), QPointF(28, 140), QPointF(34, 146)});
    // Processor to the seven output resistors: a bus fanning down.
    {
        const int pins[] = {2, 4, 6, 8, 10, 12, 14};
        for (int i = 0; i < 7; ++i) {
            // 15 - pins[i] counts side 2 from the top: the first entry, 2, gives k = 13 at y 143,
            // and the last, 14, gives k = 1 at y 191.
            const QPointF from = ChipPinTip(2, 15 - pins[i]);
            // Lower pins turn earlier, from x 340 in the first row back to 319 in the last, which
            // keeps the fanned-out bus free of crossings. 357 and 371 are the two ends of the
            // row's resistor, centred at 364.
            trace(Dogleg(from, QPointF(357, OptoY(i)), 340 - 3.5 * i, 3));
            line({QPointF(371, OptoY(i)), QPointF(375, OptoY(i) - 3.5),
                  QPointF(380, OptoY(i) - 3.5)});
            line({QPointF(380, OptoY(i) + 3.5), QPointF(376, OptoY(i) + 7.5)});
            c.Vias.push_back({QPointF(374, OptoY(i) + 10), false});
            // Isolated side: opto to gate, drain to the connector.
            line({QPointF(404, OptoY(i) - 3.5), QPointF(421, OptoY(i) - 3.5)});
            line({QPointF(404, OptoY(i) + 3.5), QPointF(410, OptoY(i) + 9),
                  QPointF(414, OptoY(i) + 9)});
            c.Vias.push_back({QPointF(416, OptoY(i) + 10), false});
            line({QPointF(435, OptoY(i)), QPointF(446, OptoY(i)), QPointF(452, OptoY(i) + 4),
                  QPointF(470, OptoY(i) + 4)},
                 3.0);
        }
    }
    // Crystal.
    line({QPointF(322, 120), QPointF(322, 131), ChipPinTip(2, 15) + QPointF(10, 0),
          ChipPinTip(2, 15)});
    line({QPointF(350, 120), QPointF(350, 134), QPointF(345, ChipPinTip(2, 14).y()),
          ChipPinTip(2, 14)});
    line({QPointF(322, 104), QPointF(322, 100)});
    line({QPointF(350, 104), QPointF(350, 100)});
    // First output: processor to its opto near the 2-pin connector.
    line({ChipPinTip(3, 1), QPointF(ChipPinTip(3, 1).x(), 98),
          QPointF(ChipPinTip(3, 1).x() + 18, 80), QPointF(440, 80), QPointF(458, 98),
          QPointF(458, 110.5), QPointF(462, 114.5)});
    line({QPointF(478, 114.5), QPointF(494, 114.5)});
    line({QPointF(507, 118), QPointF(514, 118), QPointF(540, 92), QPointF(540, 80)}, 3.0);
    line({QPointF(494, 122), QPointF(494, 132), QPointF(500, 138), QPointF(568, 138),
          QPointF(568, 80)},
         3.0);
    // Supply: screw terminal and jack through the diode to the regulator.
    line({QPointF(96, 328), QPointF(142, 328), QPointF(146, 324), QPointF(156, 324)}, 6.0);
    line({QPointF(96, 424), QPointF(110, 424), QPointF(129, 405), QPointF(129, 392)}, 5.0);
    line({QPointF(129, 370), QPointF(129, 328)}, 5.0);
    line({QPointF(150, 413), QPointF(150, 372), QPointF(140, 362), QPointF(129, 362)}, 4.0);
    line({QPointF(206, 331), QPointF(216, 331), QPointF(216, 236), QPointF(236, 216),
          QPointF(236, 208)},
         4.0);
    line({QPointF(216, 300), QPointF(236, 320), QPointF(250, 320)}, 3.0);
    line({QPointF(278, 344), QPointF(300, 344), QPointF(312, 332), QPointF(322, 332)}, 3.0);
    line({QPointF(346, 332), QPointF(352, 332), QPointF(360, 324), QPointF(360, 300)}, 3.0);
    // Flash and programming header.
    {
        const int pins[] = {5, 6, 8, 9};
        for (int i = 0; i < 4; ++i) {
            const QPointF from = ChipPinTip(1, pins[i]);
            const double tx = 253.5 + 7 * i;
            // The flash's upper leads are at x 253.5, 260.5, 267.5 and 274.5. The slanted piece
            // drops as far as it moves sideways, which makes it 45 degrees: pin 9 at x 270 shifts
            // by 4.5 and drops by 4.5.
            line({from, QPointF(from.x(), 214), QPointF(tx, 214 + std::fabs(tx - from.x())),
                  QPointF(tx, 229)});
        }
        for (int i = 0; i < 3; ++i) {
            const double x = 256.5 + 7 * i;
            line({QPointF(x, 262), QPointF(x, 268), QPointF(258 + 12 * i, 274),
                  QPointF(258 + 12 * i, 282)});
        }
        for (int i = 0; i < 3; ++i) {
            const QPointF from = ChipPinTip(1, 11 + i);
            // The three runs end on one point, (292, 298), where a signal via is added further
            // down.
            line({from, QPointF(from.x(), 220 + 4 * i), QPointF(300 + 4 * i, 236 + 4 * i),
                  QPointF(300 + 4 * i, 290), QPointF(292, 298 + 0.0 * i)});
        }
    }
    // The remaining processor pins: short stubs to vias, staggered.
    {
        // Pairs of side and pin that get no stub. A new trace to a pin needs its pair here, or a
        // random stub may be drawn on top of it. The loop below adds (2, 1) a second time, which
        // makes no difference to the search.
        std::vector<std::pair<int, int>> used = {
            {0, 0},  {3, 8},  {3, 9},  {3, 10}, {3, 11}, {0, 1},  {0, 11},
            {0, 12}, {0, 14}, {0, 15}, {3, 1},  {2, 0},  {2, 1},  {1, 1},
            {1, 5},  {1, 6},  {1, 8},  {1, 9},  {1, 11}, {1, 12}, {1, 13}};
        for (int i : {2, 4, 6, 8, 10, 12, 14})
            used.push_back({2, 15 - i});
        for (int side = 0; side < 4; ++side) {
            for (int k = 0; k < ChipPinsPerSide; ++k) {
                if (std::find(used.begin(), used.end(), std::make_pair(side, k)) != used.end())
                    continue;
                // Leaves out about a third of the remaining pins. Listed pins are skipped before
                // this draw, so a change to the list alters how many random numbers are taken, and
                // with it the noise in the later layers of the photograph.
                if (rnd.Uniform() < 0.35)
                    continue;
                const QPointF tip = ChipPinTip(side, k);
                const QPointF out = Outward(side);
                // Alternating lengths of 15 and 9 keep the vias apart: the pins are 4 pixels apart
                // but a via is 6 wide, so vias in a single row would merge.
                const double len = (k % 2) ? 9 : 15;
                const QPointF end = tip + out * len;
                line({tip, end}, 1.6);
                c.Vias.push_back({end, true});
            }
        }
    }
    // Reset switch and the address EEPROM.
    line({QPointF(149, 51), QPointF(170, 51), QPointF(170, 44)}, 1.8);
    line({QPointF(149, 73), QPointF(162, 73), QPointF(190, 101), QPointF(198, 101),
          QPointF(204, 107), QPointF(204, ChipPinTip(0, 0).y() - 4),
          QPointF(208, ChipPinTip(0, 0).y()), ChipPinTip(0, 0)},
         1.8);
    line({QPointF(182, 56), QPointF(190, 56), QPointF(200, 66), QPointF(200, 80)}, 1.8);
    c.Vias.push_back({QPointF(200, 80), true});
    for (int i = 0; i < 4; ++i) {
        const double x = 229.5 + 7 * i;
        const QPointF to = ChipPinTip(3, 11 - i);
        const double dx = to.x() - x;
        // Each line has 3 pixels less to go sideways than the one before and starts its slant 3
        // pixels lower. The slanted pieces therefore run parallel and end together at y 90.5.
        line({QPointF(x, 64), QPointF(x, 70 + 3 * i), QPointF(to.x(), 70 + 3 * i + std::fabs(dx)),
              to},
             1.6);
    }
    line({QPointF(229.5, 34), QPointF(229.5, 26), QPointF(268, 26), QPointF(268, 44)}, 2.5);
    for (const QPointF& tp : TestPoints)
        c.Vias.push_back({tp + QPointF(7, 5), false});
    // Long runs across the lower half.
    line({QPointF(206, 180), QPointF(196, 180), QPointF(186, 190), QPointF(186, 200)}, 1.6);
    line({QPointF(312, 300), QPointF(312, 410), QPointF(330, 428), QPointF(356, 428)}, 2.0);
    line({QPointF(320, 300), QPointF(320, 404), QPointF(334, 418), QPointF(356, 418)}, 2.0);
    line({QPointF(240, 368), QPointF(240, 396), QPointF(260, 416), QPointF(296, 416)}, 2.0);
    line({QPointF(80, 150), QPointF(80, 170), QPointF(96, 180)}, 1.6);
    // These vias close open ends of the runs above. They are marked as signals because a via
    // without that mark gets no clearance ring and would join the ground pour.
    c.Vias.push_back({QPointF(80, 150), true});
    c.Vias.push_back({QPointF(296, 416), true});
    c.Vias.push_back({QPointF(356, 428), true});
    c.Vias.push_back({QPointF(356, 418), true});
    c.Vias.push_back({QPointF(292, 298), true});

    // Isolation: the jack's chassis area and the output side.
    c.Gaps.push_back(QPolygonF({QPointF(10, 182), QPointF(164, 182), QPointF(170, 188),
                                QPointF(170, 286), QPointF(164, 292), QPointF(10, 292)}));
    // Begins below the board at y 520 and ends above it at y 10, so the cut goes right through and
    // splits the pour into two areas.
    c.Gaps.push_back(QPolygonF({QPointF(394, 520), QPointF(394, 156), QPointF(404, 146),
                                QPointF(462, 146), QPointF(470, 138), QPointF(470, 10)}));

    // Used for clearing the pour. BuildParts repeats the same four points for the visible holes,
    // so both lists have to change together.
    c.Holes = {QPointF(34, 38), QPointF(34, 492), QPointF(574, 492), QPointF(574, 36)};

    // Ground stitching along the board edge and both sides of the output gap.
    for (double x = 70; x < 560; x += 24) {
        c.Vias.push_back({QPointF(x, BoardRect.bottom() - 9), false});
        // The top row stops before the isolation gap, which meets that edge at x 470; its last via
        // is at x 454.
        if (x < 460)
            c.Vias.push_back({QPointF(x, BoardRect.top() + 9), false});
    }
    for (double y = 300; y < 480; y += 22) {
        // The gap runs at x 394, so the two columns stand 8 pixels to either side of it, shifted
        // against each other by half a step.
        c.Vias.push_back({QPointF(386, y + 11), false});
        c.Vias.push_back({QPointF(402, y), false});
    }
    for (const QPointF& h : c.Holes) {
        for (int i = 0; i < 8; ++i) {
            // Vias every 45 degrees on a circle of radius 14.5, with their centres just outside
            // the area of radius 12 that is cleared for the hole.
            const double a = i * M_PI / 4;
            c.Vias.push_back({h + QPointF(std::cos(a), std::sin(a)) * 14.5, false});
        }
    }
    return c;
}

// ---------------------------------------------------------------------------
// Parts. Each has a footprint that casts its shadow and a drawing.

struct TPart {
    // In board coordinates, and built from one or more shapes. Flat parts with Height 0 leave it
    // empty, as they cast no shadow.
    QPainterPath Footprint;
    double Height; // shadow offset in photograph pixels
    // Runs long after the factory function has returned, so arguments are captured by value; a
    // reference to a temporary rectangle would dangle. It may leave pen and brush changed but must
    // restore a transform, because the parts share one painter.
    std::function<void(QPainter&)> Draw;
};

QBrush HaslBrush()
{
    // Built on first use and reused from then on. It has its own generator, so its draws do not
    // shift the main random sequence.
    static const QImage texture = [] {
        TRandom rnd(77);
        QImage t(64, 64, QImage::Format_RGB32);
        const TField n = Fractal(64, 64, 16, 3, rnd);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double v = 196 + 20 * n[std::size_t(y) * 64 + x] + rnd.Gauss() * 5;
                t.setPixel(x, y, qRgb(Clamp255(v), Clamp255(v), Clamp255(v - 6)));
            }
        return t;
    }();
    return QBrush(texture);
}

void DrawPad(QPainter& p, const QRectF& r, double radius = 0.6)
{
    p.setPen(Qt::NoPen);
    p.setBrush(HaslBrush());
    p.drawRoundedRect(r, radius, radius);
    // Solder is a low dome: brighter towards the light.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(255, 255, 255, 70));
    g.setColorAt(0.5, QColor(255, 255, 255, 0));
    g.setColorAt(1, QColor(0, 0, 0, 50));
    // The second fill lies over the texture; its gradient is mostly transparent, so the grain
    // still shows through.
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

// A metal end cap or lead: bright ridge along its middle.
QLinearGradient MetalAcross(QPointF a, QPointF b, int base = 190)
{
    // base has to be at least 80, or the last stop drops below black. The default of 190 gives
    // greys of 120, 235, 190 and 110.
    QLinearGradient g(a, b);
    g.setColorAt(0.0, Grey(base - 70));
    g.setColorAt(0.35, Grey(std::min(255, base + 45)));
    g.setColorAt(0.55, Grey(base));
    g.setColorAt(1.0, Grey(base - 80));
    return g;
}

enum class TChipKind { Resistor, Capacitor };

// An 0805/0603-style chip part centred on c; len along its axis.
TPart ChipPart(QPointF c, double len, double wid, bool vertical, TChipKind kind,
               const QString& marking = {})
{
    // The footprint is built in board coordinates for either orientation. The drawing instead uses
    // a local frame with the length along x, which is turned by 90 degrees for vertical parts, so
    // one set of shapes serves both.
    TPart part;
    QPainterPath fp;
    if (vertical)
        fp.addRect(QRectF(c.x() - wid / 2, c.y() - len / 2, wid, len));
    else
        fp.addRect(QRectF(c.x() - len / 2, c.y() - wid / 2, len, wid));
    part.Footprint = fp;
    part.Height = kind == TChipKind::Capacitor ? 1.6 : 1.0;
    part.Draw = [=](QPainter& p) {
        p.save();
        p.translate(c);
        if (vertical)
            p.rotate(90);
        // A cap takes 24 percent of the length: for len 12 that is 2.88 at each end, which leaves
        // a body of 6.24.
        const double cap = len * 0.24;
        // The pads go down first and reach 1.4 beyond the ends and 0.6 beyond the sides, so a rim
        // of solder shows round the caps drawn over them.
        DrawPad(p, QRectF(-len / 2 - 1.4, -wid / 2 - 0.6, cap + 2.2, wid + 1.2));
        DrawPad(p, QRectF(len / 2 - cap - 0.8, -wid / 2 - 0.6, cap + 2.2, wid + 1.2));
        p.setPen(Qt::NoPen);
        const QRectF body(-len / 2 + cap, -wid / 2, len - 2 * cap, wid);
        QLinearGradient bg(0, -wid / 2, 0, wid / 2);
        if (kind == TChipKind::Resistor) {
            bg.setColorAt(0, QColor(52, 52, 54));
            bg.setColorAt(0.3, QColor(34, 34, 36));
            bg.setColorAt(1, QColor(18, 18, 20));
        } else {
            bg.setColorAt(0, QColor(196, 160, 112));
            bg.setColorAt(0.35, QColor(170, 130, 86));
            bg.setColorAt(1, QColor(120, 88, 56));
        }
        p.setBrush(bg);
        p.drawRect(body);
        // The caps in vertical orientation need the ridge across their short side.
        const QLinearGradient mg = MetalAcross(QPointF(0, -wid / 2), QPointF(0, wid / 2), 200);
        p.setBrush(mg);
        p.drawRoundedRect(QRectF(-len / 2, -wid / 2, cap, wid), 0.5, 0.5);
        p.drawRoundedRect(QRectF(len / 2 - cap, -wid / 2, cap, wid), 0.5, 0.5);
        if (!marking.isEmpty() && kind == TChipKind::Resistor) {
            QFont f("DejaVu Sans Mono");
            // A width of 6 gives 4 pixels after truncation. The lower limit takes over below a
            // width of about 4.3.
            f.setPixelSize(int(std::max(3.0, wid * 0.7)));
            p.setFont(f);
            p.setPen(QColor(210, 210, 205, 200));
            p.drawText(body, Qt::AlignCenter, marking);
        }
        p.restore();
    };
    return part;
}

// tone should stay between 14 and 239 so that the three greys are valid: 36 gives 52, 36 and 22.
// The pen is left on the dark edge colour, so callers that draw shapes afterwards need to set
// their own.
void DrawEpoxyBody(QPainter& p, const QRectF& r, double radius = 1.0, int tone = 36)
{
    p.setPen(Qt::NoPen);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Grey(tone + 16));
    g.setColorAt(0.4, Grey(tone));
    g.setColorAt(1, Grey(tone - 14));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    // Moulded edge: a thin highlight along the top and left.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 40), 0.7));
    p.drawLine(QPointF(r.left() + radius, r.top() + 0.4),
               QPointF(r.right() - radius, r.top() + 0.4));
    p.drawLine(QPointF(r.left() + 0.4, r.top() + radius),
               QPointF(r.left() + 0.4, r.bottom() - radius));
    p.setPen(QPen(QColor(0, 0, 0, 80), 0.7));
    p.drawLine(QPointF(r.left() + radius, r.bottom() - 0.4),
               QPointF(r.right() - radius, r.bottom() - 0.4));
    p.drawLine(QPointF(r.right() - 0.4, r.top() + radius),
               QPointF(r.right() - 0.4, r.bottom() - radius));
}

void MarkingText(QPainter& p, const QRectF& r, const QString& text, double px, int alpha = 150)
{
    QFont f("DejaVu Sans");
    // QFont wants whole pixels above zero, so 6.5 becomes 6 and anything smaller than 1 becomes 1.
    // The painter's scale still applies, which makes 6 come out as 12 on the large canvas.
    f.setPixelSize(std::max(1, int(px)));
    f.setBold(true);
    f.setLetterSpacing(QFont::PercentageSpacing, 105);
    p.setFont(f);
    p.setPen(QColor(200, 200, 196, alpha));
    p.drawText(r, Qt::AlignCenter, text);
}

// Gull-wing lead pointing along dir from the body edge.
void DrawGullLead(QPainter& p, QPointF base, QPointF dir, double length, double width)
{
    // n is dir turned by 90 degrees. dir must be a unit vector, since length and width are
    // measured by multiplying with these two.
    const QPointF n(-dir.y(), dir.x());
    const QPointF tip = base + dir * length;
    QPolygonF lead;
    lead << base + n * (width / 2) << tip + n * (width / 2) << tip - n * (width / 2)
         << base - n * (width / 2);
    // Runs along the lead, not across it: the bright stop at 0.30 with a darker one after it
    // suggests the bend down to the pad.
    QLinearGradient g(base, tip);
    g.setColorAt(0.0, Grey(120));
    g.setColorAt(0.30, Grey(235));
    g.setColorAt(0.45, Grey(170));
    g.setColorAt(0.70, Grey(205));
    g.setColorAt(1.0, Grey(175));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPolygon(lead);
}

// The pad starts a quarter of the way along the lead, ends 1.6 beyond its tip and is 0.5 wider on
// either side, so solder shows round the lead. dir has to lie along an axis, because the pad is an
// upright rectangle.
void DrawLeadPad(QPainter& p, QPointF base, QPointF dir, double length, double width)
{
    const QPointF n(-dir.y(), dir.x());
    const QPointF a = base + dir * (length * 0.25) + n * (width / 2 + 0.5);
    const QPointF b = base + dir * (length + 1.6) - n * (width / 2 + 0.5);
    // For a lead pointing left, b lies to the left of a and the rectangle would have a negative
    // width; normalizing swaps the corners.
    DrawPad(p, QRectF(a, b).normalized(), 0.4);
}

// SOIC-like package with leads on two opposite sides.
TPart SoicPart(const QRectF& body, int perSide, double pitch, bool leadsLeftRight,
               const QString& marking, double height = 1.6)
{
    TPart part;
    part.Footprint.addRect(body);
    part.Height = height;
    part.Draw = [=](QPainter& p) {
        // Leads are centred on the body: 8 at a pitch of 7 span 49 and run from -24.5 to 24.5. The
        // traces in BuildCopper count on these positions.
        const double span = pitch * (perSide - 1);
        const double leadLen = 5.5, leadW = std::min(2.0, pitch * 0.5);
        // Two passes put the pads down before the first lead. In a single pass, a pad could cover
        // part of a lead drawn before it.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < perSide; ++i) {
                const double off = -span / 2 + pitch * i;
                for (int s = 0; s < 2; ++s) {
                    QPointF base, dir;
                    if (leadsLeftRight) {
                        dir = QPointF(s ? 1 : -1, 0);
                        base = QPointF(s ? body.right() : body.left(), body.center().y() + off);
                    } else {
                        dir = QPointF(0, s ? 1 : -1);
                        base = QPointF(body.center().x() + off, s ? body.bottom() : body.top());
                    }
                    if (pass == 0)
                        DrawLeadPad(p, base, dir, leadLen, leadW);
                    else
                        DrawGullLead(p, base, dir, leadLen, leadW);
                }
            }
        }
        DrawEpoxyBody(p, body, 1.0);
        // Pin-1 dimple.
        const QPointF dot = body.topLeft() + QPointF(3.5, 3.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Grey(22));
        p.drawEllipse(dot, 1.5, 1.5);
        p.setBrush(QColor(255, 255, 255, 30));
        p.drawEllipse(dot + QPointF(0.4, 0.4), 1.1, 1.1);
        if (!marking.isEmpty()) {
            p.save();
            p.translate(body.center());
            // Bodies clearly taller than wide get their text along the long side. The text box is
            // transposed too, as width and height swap in the turned frame: 30 by 60 becomes 60 by
            // 30.
            if (body.height() > body.width() * 1.3)
                p.rotate(90);
            const QSizeF sz =
                body.height() > body.width() * 1.3 ? body.size().transposed() : body.size();
            MarkingText(p, QRectF(-sz.width() / 2, -sz.height() / 2, sz.width(), sz.height()),
                        marking, std::min(sz.height() * 0.28, 6.0));
            p.restore();
        }
    };
    return part;
}

TPart QfpPart()
{
    TPart part;
    const QRectF body(ChipCentre.x() - ChipBody / 2, ChipCentre.y() - ChipBody / 2, ChipBody,
                      ChipBody);
    part.Footprint.addRect(body);
    part.Height = 1.8;
    part.Draw = [=](QPainter& p) {
        for (int pass = 0; pass < 2; ++pass) {
            for (int side = 0; side < 4; ++side) {
                for (int k = 0; k < ChipPinsPerSide; ++k) {
                    const QPointF dir = Outward(side);
                    const QPointF tip = ChipPinTip(side, k);
                    // Works back from the tip, where the traces arrive, to the edge of the body:
                    // 41 - 7 = 34, half of ChipBody.
                    const QPointF base = tip - dir * (ChipLead - 1);
                    if (pass == 0)
                        DrawLeadPad(p, base, dir, ChipLead - 1, 1.7);
                    else
                        DrawGullLead(p, base, dir, ChipLead - 1, 1.7);
                }
            }
        }
        DrawEpoxyBody(p, body, 1.5, 38);
        // Ejector pin marks and the pin-1 dimple.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 36));
        p.drawEllipse(body.topLeft() + QPointF(8, 8), 4.2, 4.2);
        p.setBrush(QColor(255, 255, 255, 14));
        p.drawEllipse(body.bottomRight() - QPointF(9, 9), 5.5, 5.5);
        p.setBrush(QColor(255, 255, 255, 10));
        p.drawEllipse(body.topLeft() + QPointF(8.6, 8.6), 3.6, 3.6);
        MarkingText(p, QRectF(body.left(), body.top() + 18, body.width(), 12), "KV7720", 9.5, 140);
        MarkingText(p, QRectF(body.left(), body.top() + 31, body.width(), 10), "LQFP-64  ETH", 6.5,
                    120);
        MarkingText(p, QRectF(body.left(), body.top() + 42, body.width(), 10), "E2318  TW", 6.5,
                    120);
        // A soft reflection of the lamp on the epoxy.
        QRadialGradient sheen(body.topLeft() + QPointF(20, 14), 40);
        sheen.setColorAt(0, QColor(255, 255, 255, 26));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(sheen);
        p.drawRoundedRect(body, 1.5, 1.5);
    };
    return part;
}

TPart CrystalPart(const QRectF& r)
{
    TPart part;
    part.Footprint.addRoundedRect(r, 6, 6);
    part.Height = 4;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, QRectF(r.left() + 1, r.top() - 2, 7, r.height() + 4));
        DrawPad(p, QRectF(r.right() - 8, r.top() - 2, 7, r.height() + 4));
        p.setPen(Qt::NoPen);
        p.setBrush(Grey(30));
        p.drawRoundedRect(r.adjusted(1, 0.5, -1, -0.5), 2, 2);
        const QRectF can = r.adjusted(3, 1.5, -3, -1.5);
        QLinearGradient g(can.topLeft(), can.bottomLeft());
        g.setColorAt(0, Grey(150));
        g.setColorAt(0.25, Grey(240));
        g.setColorAt(0.5, Grey(185));
        g.setColorAt(1, Grey(110));
        p.setBrush(g);
        // A corner radius of half the height gives the can fully round ends. The highlight below
        // is inset by 1.5 and its radius is smaller by the same amount, so the two outlines stay
        // parallel.
        p.drawRoundedRect(can, can.height() / 2, can.height() / 2);
        p.setPen(QPen(QColor(255, 255, 255, 90), 0.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(can.adjusted(1.5, 1.5, -1.5, -1.5), can.height() / 2 - 1.5,
                          can.height() / 2 - 1.5);
        MarkingText(p, can, "25.000", 5.0, 110);
    };
    return part;
}

TPart LedPart(QPointF c)
{
    TPart part;
    // The pads drawn below reach 2.5 pixels beyond this body on the left and right, and the body
    // covers their inner halves.
    const QRectF body(c.x() - 7, c.y() - 6, 14, 12);
    part.Footprint.addRect(body);
    part.Height = 2;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, QRectF(body.left() - 2.5, c.y() - 4, 5, 8));
        DrawPad(p, QRectF(body.right() - 2.5, c.y() - 4, 5, 8));
        p.setPen(Qt::NoPen);
        QLinearGradient g(body.topLeft(), body.bottomRight());
        g.setColorAt(0, Grey(248));
        g.setColorAt(1, Grey(200));
        p.setBrush(g);
        p.drawRoundedRect(body, 1, 1);
        // Cathode chamfer.
        p.setBrush(Grey(175));
        p.drawPolygon(QPolygonF(
            {body.topLeft(), body.topLeft() + QPointF(3, 0), body.topLeft() + QPointF(0, 3)}));
        // Lens: lit green, brighter at the die.
        QRadialGradient lens(c, 5);
        lens.setColorAt(0, QColor(235, 255, 210));
        lens.setColorAt(0.25, QColor(130, 245, 110));
        lens.setColorAt(0.8, QColor(60, 190, 70));
        lens.setColorAt(1, QColor(70, 150, 80));
        p.setBrush(lens);
        p.drawEllipse(c, 5, 5);
        p.setBrush(QColor(255, 255, 255, 170));
        p.drawEllipse(c + QPointF(-1.8, -1.8), 1.2, 1.0);
    };
    return part;
}

void NickelPlate(QPainter& p, const QRectF& r, double radius)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(214, 216, 214));
    g.setColorAt(0.45, QColor(180, 182, 181));
    // Lighter than the stop before it, which breaks the falloff and leaves a soft band like a
    // reflection in metal.
    g.setColorAt(0.6, QColor(196, 198, 196));
    g.setColorAt(1, QColor(138, 140, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

TPart Rj45Part()
{
    const QRectF r(4, 192, 118, 88);
    TPart part;
    part.Footprint.addRect(r);
    part.Height = 8;
    part.Draw = [=](QPainter& p) {
        // Solder tabs at the back corners.
        DrawPad(p, QRectF(r.right() - 14, r.top() - 4, 10, 6));
        DrawPad(p, QRectF(r.right() - 14, r.bottom() - 2, 10, 6));
        NickelPlate(p, r, 2.0);
        // A local generator with a fixed seed keeps the streaks the same whatever else is drawn,
        // and leaves the main sequence untouched.
        TRandom rnd(4545);
        // Brushed streaks along the rolling direction.
        for (int i = 0; i < 140; ++i) {
            const double y = rnd.Range(r.top() + 2, r.bottom() - 2);
            const double x0 = rnd.Range(r.left(), r.right() - 20);
            const double len = rnd.Range(10, 60);
            p.setPen(QPen(rnd.Uniform() < 0.5 ? QColor(255, 255, 255, 18) : QColor(0, 0, 0, 14),
                          rnd.Range(0.3, 0.8)));
            // A streak that would run off the plate is cut 2 pixels short of the right edge.
            p.drawLine(QPointF(x0, y), QPointF(std::min(r.right() - 2, x0 + len), y));
        }
        // Folded rim: light along top/left, dark along bottom/right.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 120), 1.2));
        p.drawLine(QPointF(r.left() + 2, r.top() + 0.8), QPointF(r.right() - 2, r.top() + 0.8));
        p.drawLine(QPointF(r.left() + 0.8, r.top() + 2), QPointF(r.left() + 0.8, r.bottom() - 2));
        p.setPen(QPen(QColor(40, 40, 40, 130), 1.2));
        p.drawLine(QPointF(r.left() + 2, r.bottom() - 0.8),
                   QPointF(r.right() - 2, r.bottom() - 0.8));
        p.drawLine(QPointF(r.right() - 0.8, r.top() + 2), QPointF(r.right() - 0.8, r.bottom() - 2));
        // Stamped recess in the top plate.
        const QRectF recess = r.adjusted(30, 14, -12, -14);
        // Dark along the top and left and light along the other two sides, the reverse of the rim,
        // which makes the area look sunken instead of raised.
        p.setPen(QPen(QColor(60, 60, 60, 110), 1.0));
        p.drawLine(recess.topLeft(), recess.topRight());
        p.drawLine(recess.topLeft(), recess.bottomLeft());
        p.setPen(QPen(QColor(255, 255, 255, 110), 1.0));
        p.drawLine(recess.bottomLeft(), recess.bottomRight());
        p.drawLine(recess.topRight(), recess.bottomRight());
        // Spring fingers at the mouth.
        for (double y : {r.top() + 18, r.bottom() - 26}) {
            const QRectF finger(r.left() + 6, y, 18, 8);
            p.setPen(QPen(QColor(70, 70, 70, 150), 0.8));
            p.setBrush(QColor(150, 152, 150));
            p.drawRoundedRect(finger, 1, 1);
            p.setPen(QPen(QColor(255, 255, 255, 120), 0.6));
            p.drawLine(finger.topLeft() + QPointF(1, 1), finger.topRight() + QPointF(-2, 1));
        }
        // Embossed dimples.
        for (const QPointF& d :
             {QPointF(r.right() - 20, r.top() + 26), QPointF(r.right() - 20, r.bottom() - 26)}) {
            QRadialGradient g(d + QPointF(-1, -1), 4.5);
            g.setColorAt(0, QColor(240, 240, 240));
            g.setColorAt(0.7, QColor(175, 176, 175));
            g.setColorAt(1, QColor(110, 110, 110));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(d, 4, 4);
        }
        // Plastic housing edge showing at the mouth, with the two indicator windows.
        p.setPen(Qt::NoPen);
        p.setBrush(Grey(24));
        p.drawRect(QRectF(r.left() - 2, r.top() + 3, 3, r.height() - 6));
        p.setBrush(QColor(200, 170, 60));
        p.drawRect(QRectF(r.left() - 2, r.top() + 6, 2.5, 7));
        p.setBrush(QColor(80, 170, 70));
        p.drawRect(QRectF(r.left() - 2, r.bottom() - 13, 2.5, 7));
        // Broad reflection of the lamp.
        QLinearGradient sheen(r.topLeft(), r.bottomRight());
        // Beyond its outer stops a gradient keeps the end colours, which are fully clear here, so
        // the band shows between 0.15 and 0.48 alone.
        sheen.setColorAt(0.15, QColor(255, 255, 255, 0));
        sheen.setColorAt(0.32, QColor(255, 255, 255, 55));
        sheen.setColorAt(0.48, QColor(255, 255, 255, 0));
        p.setBrush(sheen);
        p.drawRoundedRect(r, 2, 2);
    };
    return part;
}

// slotAngle is in degrees and turns clockwise on the screen. The slot is drawn about the origin
// after moving to c, and the save and restore pair keeps that shift away from the caller.
void DrawScrew(QPainter& p, QPointF c, double radius, double slotAngle)
{
    QRadialGradient well(c, radius + 3);
    well.setColorAt(0.7, Grey(18));
    well.setColorAt(1, Grey(40));
    p.setPen(Qt::NoPen);
    p.setBrush(well);
    p.drawRect(QRectF(c.x() - radius - 3, c.y() - radius - 3, 2 * radius + 6, 2 * radius + 6));
    QRadialGradient head(c + QPointF(-radius * 0.35, -radius * 0.35), radius * 1.4);
    head.setColorAt(0, QColor(250, 250, 246));
    head.setColorAt(0.45, QColor(196, 196, 190));
    head.setColorAt(1, QColor(98, 98, 94));
    p.setBrush(head);
    p.drawEllipse(c, radius, radius);
    p.save();
    p.translate(c);
    p.rotate(slotAngle);
    p.setBrush(Grey(35));
    p.drawRect(QRectF(-radius * 0.95, -1.3, radius * 1.9, 2.6));
    p.setPen(QPen(QColor(255, 255, 255, 150), 0.6));
    p.drawLine(QPointF(-radius * 0.9, 1.4), QPointF(radius * 0.9, 1.4));
    p.restore();
}

TPart ScrewTerminalPart()
{
    // The two poles halve the height of 64, with screw centres at y 328 and 360. The supply trace
    // starts level with the first, and the silkscreen puts + and GND beside them.
    const QRectF r(44, 312, 58, 64);
    TPart part;
    part.Footprint.addRect(r);
    part.Height = 9;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, QColor(64, 118, 196));
        g.setColorAt(0.5, QColor(34, 84, 160));
        g.setColorAt(1, QColor(20, 54, 112));
        p.setBrush(g);
        p.drawRoundedRect(r, 2, 2);
        // The lower step at the wire side, with its grooves.
        const QRectF step(r.left(), r.top(), 14, r.height());
        QLinearGradient sg(step.topLeft(), step.topRight());
        sg.setColorAt(0, QColor(30, 70, 140));
        sg.setColorAt(1, QColor(24, 60, 124));
        p.setBrush(sg);
        p.drawRect(step);
        p.setBrush(QColor(10, 24, 50));
        // The grooves are 32 pixels apart, half the height of the block, so there is one for each
        // screw.
        for (double y : {r.top() + 5.0, r.top() + 37.0})
            p.drawRect(QRectF(step.left() + 3, y, 6, 22));
        p.setPen(QPen(QColor(140, 180, 240, 120), 0.8));
        p.drawLine(QPointF(step.right() + 0.5, r.top() + 1),
                   QPointF(step.right() + 0.5, r.bottom() - 1));
        p.drawLine(QPointF(r.left() + 1, r.top() + 0.6), QPointF(r.right() - 1, r.top() + 0.6));
        p.setPen(QPen(QColor(10, 30, 70, 160), 0.8));
        p.drawLine(QPointF(r.left() + 1, r.center().y()), QPointF(r.right() - 1, r.center().y()));
        DrawScrew(p, QPointF(80, 328), 9.5, -35);
        DrawScrew(p, QPointF(80, 360), 9.5, 28);
    };
    return part;
}

TPart PowerJackPart()
{
    const QRectF body(38, 401, 62, 46);
    // Starts at x 4, outside the board, and reaches 2 pixels into the body so that no gap shows
    // between them.
    const QRectF barrel(4, 404, 36, 40);
    TPart part;
    part.Footprint.addRect(body);
    part.Footprint.addRect(barrel);
    part.Height = 8;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, QRectF(body.right() - 3, 418, 9, 12));
        DrawPad(p, QRectF(body.center().x() - 6, body.top() - 4, 12, 6));
        DrawPad(p, QRectF(body.center().x() - 6, body.bottom() - 2, 12, 6));
        p.setPen(Qt::NoPen);
        QLinearGradient bg(body.topLeft(), body.bottomLeft());
        bg.setColorAt(0, Grey(48));
        bg.setColorAt(0.2, Grey(36));
        bg.setColorAt(1, Grey(16));
        p.setBrush(bg);
        p.drawRoundedRect(body, 1.5, 1.5);
        // The round front: a cylinder lying along the board edge.
        QLinearGradient cg(barrel.topLeft(), barrel.bottomLeft());
        // Shades the barrel from top to bottom. The brightest stop is at 0.32, above the middle,
        // because the light comes from above.
        cg.setColorAt(0, Grey(14));
        cg.setColorAt(0.22, Grey(70));
        cg.setColorAt(0.32, Grey(110));
        cg.setColorAt(0.45, Grey(46));
        cg.setColorAt(0.85, Grey(20));
        cg.setColorAt(1, Grey(8));
        p.setBrush(cg);
        p.drawRoundedRect(barrel, 3, 3);
        p.setPen(QPen(Grey(12), 1.0));
        p.drawLine(QPointF(barrel.right(), barrel.top() + 1),
                   QPointF(barrel.right(), barrel.bottom() - 1));
        // Ribs on the flat top.
        for (int i = 0; i < 3; ++i) {
            const double x = body.left() + 14 + 10 * i;
            // A light line with a dark one on the side away from the lamp reads as a raised rib.
            p.setPen(QPen(QColor(255, 255, 255, 28), 0.8));
            p.drawLine(QPointF(x, body.top() + 6), QPointF(x, body.bottom() - 6));
            p.setPen(QPen(QColor(0, 0, 0, 70), 0.8));
            p.drawLine(QPointF(x + 1, body.top() + 6), QPointF(x + 1, body.bottom() - 6));
        }
        p.setPen(QPen(QColor(255, 255, 255, 45), 0.8));
        p.drawLine(QPointF(body.left() + 2, body.top() + 0.6),
                   QPointF(body.right() - 2, body.top() + 0.6));
    };
    return part;
}

TPart ElectrolyticPart(QPointF c, double radius, const QString& marking)
{
    TPart part;
    part.Footprint.addEllipse(c, radius, radius);
    // Follows the radius: 19 gives 11.4 and 12 gives 7.2. Both capacitors in BuildParts therefore
    // fall in the shadow class for the tallest parts.
    part.Height = radius * 0.6;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(28, 30, 66));
        p.drawEllipse(c, radius, radius);
        // Polarity stripe on the sleeve, on the left.
        p.setBrush(QColor(170, 172, 190));
        QPainterPath stripe;
        stripe.moveTo(c);
        // Angles count counter-clockwise from three o'clock, so 80 degrees from 140 make a wedge
        // centred on 180, the left. The metal top painted next covers all but the outer 2.4 pixels
        // of it.
        stripe.arcTo(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 140, 80);
        stripe.closeSubpath();
        p.drawPath(stripe);
        const double inner = radius - 2.4;
        QRadialGradient top(c + QPointF(-inner * 0.4, -inner * 0.45), inner * 1.5);
        top.setColorAt(0, QColor(246, 246, 244));
        top.setColorAt(0.5, QColor(192, 193, 192));
        top.setColorAt(1, QColor(120, 121, 122));
        p.setBrush(top);
        p.drawEllipse(c, inner, inner);
        // Rolled rim.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 110), 0.9));
        // drawArc takes sixteenths of a degree. The light arc covers 40 to 200 degrees, the upper
        // left, and the dark one 220 to 380, the lower right.
        p.drawArc(
            QRectF(c.x() - inner + 0.6, c.y() - inner + 0.6, 2 * inner - 1.2, 2 * inner - 1.2),
            40 * 16, 160 * 16);
        p.setPen(QPen(QColor(0, 0, 0, 90), 0.9));
        p.drawArc(
            QRectF(c.x() - inner + 0.6, c.y() - inner + 0.6, 2 * inner - 1.2, 2 * inner - 1.2),
            220 * 16, 160 * 16);
        // Vent: a K-shaped score.
        const double v = inner * 0.55;
        p.setPen(QPen(QColor(80, 80, 82, 200), 1.0));
        p.drawLine(c + QPointF(-v * 0.3, -v), c + QPointF(-v * 0.3, v));
        p.drawLine(c + QPointF(-v * 0.3, 0), c + QPointF(v * 0.8, -v * 0.9));
        p.drawLine(c + QPointF(-v * 0.3, 0), c + QPointF(v * 0.8, v * 0.9));
        p.setPen(QPen(QColor(255, 255, 255, 120), 0.6));
        p.drawLine(c + QPointF(-v * 0.3 + 0.8, -v), c + QPointF(-v * 0.3 + 0.8, v));
        if (!marking.isEmpty()) {
            QFont f("DejaVu Sans");
            f.setPixelSize(int(std::max(4.0, radius * 0.3)));
            p.setFont(f);
            p.setPen(QColor(60, 60, 70, 120));
            p.drawText(QRectF(c.x() - inner, c.y() + inner * 0.45, 2 * inner, inner * 0.4),
                       Qt::AlignCenter, marking);
        }
    };
    return part;
}

TPart DpakPart()
{
    const QRectF body(158, 318, 24, 26);
    const QRectF tab(182, 314, 24, 34);
    TPart part;
    // Body and tab meet at x 182 without overlapping, so together they give the shadow one
    // outline.
    part.Footprint.addRect(body);
    part.Footprint.addRect(tab);
    part.Height = 2.4;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, tab.adjusted(-1, -1, 2, 1), 1);
        // The two leads drawn below are centred on these pads, which are 7 high: 320 + 3.5 = 323.5
        // and 335 + 3.5 = 338.5.
        DrawPad(p, QRectF(147, 320, 10, 7));
        DrawPad(p, QRectF(147, 335, 10, 7));
        for (double y : {323.5, 338.5})
            DrawGullLead(p, QPointF(body.left(), y), QPointF(-1, 0), 9, 3);
        QLinearGradient tg(tab.topLeft(), tab.bottomLeft());
        tg.setColorAt(0, Grey(210));
        tg.setColorAt(0.4, Grey(160));
        tg.setColorAt(1, Grey(120));
        p.setPen(Qt::NoPen);
        p.setBrush(tg);
        p.drawRect(tab.adjusted(0, 3, -2, -3));
        DrawEpoxyBody(p, body, 1, 40);
        MarkingText(p, body, "1117", 6, 130);
    };
    return part;
}

TPart InductorPart(const QRectF& r)
{
    TPart part;
    part.Footprint.addRoundedRect(r, 3, 3);
    part.Height = 5;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, QRectF(r.left() - 2, r.center().y() - 7, 7, 14));
        DrawPad(p, QRectF(r.right() - 5, r.center().y() - 7, 7, 14));
        p.setPen(Qt::NoPen);
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, Grey(86));
        g.setColorAt(0.5, Grey(60));
        g.setColorAt(1, Grey(40));
        p.setBrush(g);
        p.drawRoundedRect(r, 3, 3);
        // Ferrite top with a round core visible.
        QRadialGradient core(r.center() + QPointF(-3, -3), r.width() * 0.45);
        core.setColorAt(0, Grey(76));
        core.setColorAt(1, Grey(44));
        p.setBrush(core);
        p.drawEllipse(r.center(), r.width() * 0.34, r.height() * 0.34);
        MarkingText(p, r, "100", 7, 120);
    };
    return part;
}

TPart Sot23Part(QPointF c)
{
    TPart part;
    const QRectF body(c.x() - 5, c.y() - 3.5, 10, 7);
    part.Footprint.addRect(body);
    part.Height = 1.4;
    part.Draw = [=](QPainter& p) {
        DrawLeadPad(p, QPointF(body.left(), c.y() - 3.5), QPointF(-1, 0), 3.5, 1.6);
        DrawLeadPad(p, QPointF(body.left(), c.y() + 3.5), QPointF(-1, 0), 3.5, 1.6);
        // The single lead on the right faces the connector; in the output rows the wide trace at x
        // 435 starts from it.
        DrawLeadPad(p, QPointF(body.right(), c.y()), QPointF(1, 0), 3.5, 1.6);
        DrawGullLead(p, QPointF(body.left(), c.y() - 3.5 + 1.2), QPointF(-1, 0), 3.5, 1.4);
        DrawGullLead(p, QPointF(body.left(), c.y() + 3.5 - 1.2), QPointF(-1, 0), 3.5, 1.4);
        DrawGullLead(p, QPointF(body.right(), c.y()), QPointF(1, 0), 3.5, 1.4);
        DrawEpoxyBody(p, body, 0.6, 40);
    };
    return part;
}

// Natural nylon, as Molex housings come.
QLinearGradient NylonGradient(const QRectF& r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(246, 242, 226));
    g.setColorAt(0.5, QColor(228, 222, 202));
    g.setColorAt(1, QColor(196, 188, 166));
    return g;
}

void DrawPin(QPainter& p, QPointF c, double size)
{
    const QRectF r(c.x() - size / 2, c.y() - size / 2, size, size);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(250, 248, 236));
    g.setColorAt(0.45, QColor(196, 192, 178));
    g.setColorAt(1, QColor(110, 106, 96));
    p.setPen(QPen(QColor(70, 68, 60), 0.5));
    p.setBrush(g);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 160));
    p.drawRect(QRectF(r.left() + 1, r.top() + 1, size * 0.35, size * 0.35));
}

// A square recess lit from the upper left: its upper-left floor lies in the
// walls' shadow, its lower-right walls catch the light.
void DrawCavity(QPainter& p, const QRectF& r, bool chamfer)
{
    QPainterPath path;
    if (chamfer) {
        // Takes a corner off the upper left alone. For a 28-pixel cavity the cut is 6.16 along
        // both sides.
        const double k = r.width() * 0.22;
        path.moveTo(r.left() + k, r.top());
        path.lineTo(r.right(), r.top());
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
        path.lineTo(r.left(), r.top() + k);
        path.closeSubpath();
    } else {
        path.addRoundedRect(r, 1.5, 1.5);
    }
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(82, 78, 66));
    g.setColorAt(0.55, QColor(150, 144, 126));
    g.setColorAt(1, QColor(196, 190, 170));
    p.setPen(QPen(QColor(120, 114, 98), 0.8));
    p.setBrush(g);
    p.drawPath(path);
    p.setPen(QPen(QColor(255, 255, 250, 140), 1.0));
    p.drawLine(QPointF(r.left() + 2, r.bottom() - 1), QPointF(r.right() - 1, r.bottom() - 1));
    p.drawLine(QPointF(r.right() - 1, r.top() + 2), QPointF(r.right() - 1, r.bottom() - 1));
}

TPart MolexTwoPart()
{
    const QRectF r(524, 56, 60, 34);
    TPart part;
    part.Footprint.addRect(r);
    part.Height = 7;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(NylonGradient(r));
        p.drawRoundedRect(r, 1.5, 1.5);
        // Friction-lock wall along the back, with its ramp.
        const QRectF wall(r.left(), r.top(), r.width(), 8);
        QLinearGradient wg(wall.topLeft(), wall.bottomLeft());
        wg.setColorAt(0, QColor(252, 250, 238));
        wg.setColorAt(1, QColor(214, 208, 188));
        p.setBrush(wg);
        p.drawRect(wall);
        p.setBrush(QColor(150, 142, 120, 150));
        p.drawRect(QRectF(wall.left(), wall.bottom(), wall.width(), 1.6));
        for (double x : {r.left() + 14.0, r.left() + 42.0})
            p.drawRect(QRectF(x, wall.bottom() + 1.6, 4, r.bottom() - wall.bottom() - 4));
        p.setBrush(QColor(255, 255, 250, 160));
        p.drawRect(QRectF(r.left() + 24, wall.top() + 1, 12, 3));
        // The same x positions as the ends of the two wide output traces in BuildCopper, so pins
        // and traces have to move together.
        for (double x : {540.0, 568.0}) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 56, 46, 120));
            p.drawRect(QRectF(x - 6, 70, 12, 12));
            DrawPin(p, QPointF(x, 76), 7.0);
        }
        p.setPen(QPen(QColor(255, 255, 255, 110), 0.8));
        p.drawLine(QPointF(r.left() + 1.5, r.top() + 0.6), QPointF(r.right() - 1.5, r.top() + 0.6));
    };
    return part;
}

TPart Molex15Part()
{
    const QRectF r(456, 188, 134, 204);
    TPart part;
    part.Footprint.addRect(r);
    part.Height = 10;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        // Latch on the board-side wall.
        p.setBrush(NylonGradient(QRectF(r.left() - 6, 276, 8, 32)));
        p.drawRoundedRect(QRectF(r.left() - 6, 274, 8, 32), 1, 1);
        p.setBrush(NylonGradient(r));
        p.drawRoundedRect(r, 2, 2);
        // A separate generator again, so that these marks depend on nothing drawn before them.
        TRandom rnd(1515);
        for (int i = 0; i < 60; ++i) { // faint moulding flow marks
            const QPointF a(rnd.Range(r.left(), r.right()), rnd.Range(r.top(), r.bottom()));
            p.setPen(QPen(QColor(255, 255, 255, 16), rnd.Range(0.5, 2)));
            p.drawLine(a, a + QPointF(rnd.Range(-12, 12), rnd.Range(-4, 4)));
        }
        p.setPen(QPen(QColor(255, 255, 255, 140), 1.0));
        p.drawLine(QPointF(r.left() + 2, r.top() + 0.6), QPointF(r.right() - 2, r.top() + 0.6));
        p.drawLine(QPointF(r.left() + 0.6, r.top() + 2), QPointF(r.left() + 0.6, r.bottom() - 2));
        p.setPen(QPen(QColor(120, 112, 90, 160), 1.0));
        p.drawLine(QPointF(r.left() + 2, r.bottom() - 0.6),
                   QPointF(r.right() - 2, r.bottom() - 0.6));
        p.drawLine(QPointF(r.right() - 0.6, r.top() + 2), QPointF(r.right() - 0.6, r.bottom() - 2));
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 5; ++row) {
                // Fifteen cavities at a pitch of 40, from (482, 210) to (562, 370). Chamfered and
                // rounded outlines alternate like the squares of a chessboard.
                const QPointF c(482 + 40 * col, 210 + 40 * row);
                DrawCavity(p, QRectF(c.x() - 14, c.y() - 14, 28, 28), (row + col) % 2 == 0);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(40, 38, 32, 160));
                p.drawRect(QRectF(c.x() - 5.5, c.y() - 5.5, 11, 11));
                DrawPin(p, c + QPointF(0.3, 0.3), 8.0);
            }
        }
    };
    return part;
}

TPart ProgHeaderPart()
{
    TPart part;
    // With no footprint and a height of 0 the part stays out of the shadow classes, which begin
    // above 0.1.
    part.Height = 0;
    part.Draw = [](QPainter& p) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j) {
                // The upper row lies at x 258, 270 and 282, where the three traces coming down
                // from the flash end.
                const QPointF c(258 + 12 * i, 284 + 12 * j);
                p.setPen(Qt::NoPen);
                p.setBrush(HaslBrush());
                if (i == 0 && j == 0)
                    p.drawRect(QRectF(c.x() - 4.2, c.y() - 4.2, 8.4, 8.4));
                else
                    p.drawEllipse(c, 4.2, 4.2);
                QRadialGradient hole(c + QPointF(0.6, 0.6), 2.2);
                hole.setColorAt(0, Grey(20));
                hole.setColorAt(0.8, Grey(40));
                hole.setColorAt(1, Grey(150));
                p.setBrush(hole);
                p.drawEllipse(c, 2.0, 2.0);
            }
    };
    return part;
}

TPart MountingHolePart(QPointF c)
{
    TPart part;
    part.Height = 0;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(HaslBrush());
        // A radius of 9.5 is less than the 12 cleared in the pour, so a ring of darker bare board
        // shows round the pad.
        p.drawEllipse(c, 9.5, 9.5);
        QRadialGradient shine(c + QPointF(-3, -3), 11);
        shine.setColorAt(0, QColor(255, 255, 255, 60));
        shine.setColorAt(1, QColor(0, 0, 0, 40));
        p.setBrush(shine);
        p.drawEllipse(c, 9.5, 9.5);
        // The hole: the bench beneath in shadow, the plated wall lit on the far side.
        QRadialGradient hole(c + QPointF(-1.2, -1.2), 6.5);
        hole.setColorAt(0, QColor(58, 58, 56));
        hole.setColorAt(0.75, QColor(40, 40, 38));
        hole.setColorAt(1, QColor(30, 30, 28));
        p.setBrush(hole);
        p.drawEllipse(c, 5.6, 5.6);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(220, 220, 210, 170), 0.9));
        // Covers 200 to 350 degrees, the lower side of the hole, whose wall faces the light.
        p.drawArc(QRectF(c.x() - 5.1, c.y() - 5.1, 10.2, 10.2), 200 * 16, 150 * 16);
    };
    return part;
}

TPart TactSwitchPart(QPointF c)
{
    TPart part;
    const QRectF r(c.x() - 16, c.y() - 16, 32, 32);
    part.Footprint.addRect(r);
    // Exactly 6 still belongs to the middle shadow class, as the upper bounds there are inclusive.
    part.Height = 6;
    part.Draw = [=](QPainter& p) {
        // Pads, then leads, then the case: in this order the leads appear to come out from under
        // the case and rest on the pads.
        for (double dy : {-11.0, 11.0})
            for (double dx : {-1.0, 1.0})
                DrawPad(p, QRectF(c.x() + dx * 19 - 4, c.y() + dy - 3, 8, 6));
        for (double dy : {-11.0, 11.0})
            for (double dx : {-1.0, 1.0})
                DrawGullLead(p, QPointF(c.x() + dx * 15, c.y() + dy), QPointF(dx, 0), 6, 2.4);
        p.setPen(Qt::NoPen);
        p.setBrush(Grey(30));
        p.drawRect(r);
        NickelPlate(p, r.adjusted(1, 1, -1, -1), 1);
        p.setBrush(Grey(40, 160));
        for (double dx : {-1.0, 1.0})
            for (double dy : {-1.0, 1.0})
                p.drawEllipse(c + QPointF(dx * 11, dy * 11), 1.6, 1.6);
        QRadialGradient button(c + QPointF(-3, -3), 12);
        button.setColorAt(0, Grey(80));
        button.setColorAt(0.6, Grey(36));
        button.setColorAt(1, Grey(14));
        // A dark disc, slightly larger and moved to the lower right, serves as the button's shadow
        // on its own case. The shadows made in RenderBoardPhoto lie beneath the parts and cannot
        // provide it.
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawEllipse(c + QPointF(1, 1.2), 9.5, 9.5);
        p.setBrush(button);
        p.drawEllipse(c, 9, 9);
        p.setBrush(QColor(255, 255, 255, 50));
        p.drawEllipse(c + QPointF(-3.5, -3.5), 2.5, 1.8);
    };
    return part;
}

TPart TestPointPart(QPointF c)
{
    TPart part;
    part.Height = 0;
    part.Draw = [=](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(HaslBrush());
        p.drawEllipse(c, 3.2, 3.2);
        QRadialGradient dome(c + QPointF(-1, -1), 3.5);
        dome.setColorAt(0, QColor(255, 255, 255, 110));
        dome.setColorAt(1, QColor(0, 0, 0, 50));
        p.setBrush(dome);
        p.drawEllipse(c, 3.2, 3.2);
    };
    return part;
}

TPart DiodePart(const QRectF& r)
{
    TPart part;
    part.Footprint.addRect(r);
    part.Height = 2;
    part.Draw = [=](QPainter& p) {
        DrawPad(p, QRectF(r.left() + 1, r.top() - 3, r.width() - 2, 5));
        DrawPad(p, QRectF(r.left() + 1, r.bottom() - 2, r.width() - 2, 5));
        DrawEpoxyBody(p, r, 1, 44);
        p.setPen(Qt::NoPen);
        p.setBrush(Grey(150, 200));
        p.drawRect(QRectF(r.left() + 1, r.top() + 3, r.width() - 2, 2.2)); // cathode band
    };
    return part;
}

// The order of the list is the order of drawing, so where two parts overlap the later one covers
// the earlier; the connectors come last. Positions are photograph pixels and have to fit the
// traces in BuildCopper and the outlines and labels in DrawSilk.
std::vector<TPart> BuildParts()
{
    std::vector<TPart> parts;
    for (const QPointF& h :
         {QPointF(34, 38), QPointF(34, 492), QPointF(574, 492), QPointF(574, 36)})
        parts.push_back(MountingHolePart(h));
    parts.push_back(ProgHeaderPart());
    parts.push_back(QfpPart());
    parts.push_back(SoicPart(QRectF(152, 206, 30, 60), 8, 7, true, "LAN XF"));
    parts.push_back(SoicPart(QRectF(246, 234, 36, 22), 4, 7, false, "25Q32"));
    parts.push_back(CrystalPart(QRectF(316, 105, 40, 16)));
    parts.push_back(LedPart(QPointF(40, 118)));
    for (int i = 0; i < 7; ++i) {
        // Spans x 384 to 400 and so straddles the isolation gap at 394, with its left leads on one
        // area of the pour and its right leads on the other.
        parts.push_back(SoicPart(QRectF(384, OptoY(i) - 6, 16, 12), 2, 7, true, {}, 2.0));
        parts.push_back(ChipPart(QPointF(364, OptoY(i)), 12, 6, false, TChipKind::Resistor, "102"));
        parts.push_back(Sot23Part(QPointF(428, OptoY(i))));
        parts.push_back(ChipPart(QPointF(442, OptoY(i) + 12), 9, 4.5, false, TChipKind::Resistor));
    }
    // The counterpart of the row parts for the first output. Its body from x 462 to 478 straddles
    // the gap where that runs up at x 470, and its leads meet the traces at y 114.5.
    parts.push_back(SoicPart(QRectF(462, 112, 16, 12), 2, 7, true, {}, 2.0));
    parts.push_back(Sot23Part(QPointF(500, 118)));
    parts.push_back(ChipPart(QPointF(440, 96), 12, 6, true, TChipKind::Resistor, "102"));

    // Decoupling around the processor and the usual scatter of passives.
    const QPointF caps[] = {{224, 112}, {306, 216}, {204, 122}, {324, 150}, {206, 208}, {290, 102}};
    // Even entries stand upright and odd ones lie flat. The bound has to match the number of
    // points in caps.
    for (int i = 0; i < 6; ++i)
        parts.push_back(ChipPart(caps[i], 11, 6, i % 2 == 0, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(322, 96), 10, 5, true, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(350, 96), 10, 5, true, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(40, 140), 11, 6, false, TChipKind::Resistor, "331"));
    // The resistors are stacked 9 pixels apart. With pads they are 7.2 high, so a strip of board
    // stays visible between them.
    for (int i = 0; i < 4; ++i)
        parts.push_back(
            ChipPart(QPointF(196 + 0 * i, 278 + 9 * i), 12, 6, false, TChipKind::Resistor, "49R9"));
    parts.push_back(ChipPart(QPointF(140, 300), 12, 6, false, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(214, 362), 12, 6, true, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(334, 332), 14, 8, false, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(292, 330), 12, 6, true, TChipKind::Resistor, "103"));
    parts.push_back(ChipPart(QPointF(340, 300), 12, 6, false, TChipKind::Resistor, "472"));
    parts.push_back(ChipPart(QPointF(300, 440), 12, 6, false, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(186, 392), 12, 6, true, TChipKind::Resistor, "100"));
    parts.push_back(ChipPart(QPointF(366, 430), 12, 6, true, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(366, 408), 12, 6, true, TChipKind::Resistor, "221"));
    parts.push_back(DiodePart(QRectF(123, 370, 12, 22)));
    parts.push_back(TactSwitchPart(QPointF(130, 62)));
    parts.push_back(SoicPart(QRectF(226, 38, 28, 22), 4, 7, false, "24C02"));
    parts.push_back(ChipPart(QPointF(268, 50), 11, 6, true, TChipKind::Capacitor));
    parts.push_back(ChipPart(QPointF(176, 44), 11, 6, false, TChipKind::Resistor, "103"));
    parts.push_back(ChipPart(QPointF(176, 56), 11, 6, false, TChipKind::Capacitor));
    for (const QPointF& tp : TestPoints)
        parts.push_back(TestPointPart(tp));
    parts.push_back(DpakPart());
    parts.push_back(InductorPart(QRectF(250, 330, 28, 28)));
    // The silkscreen circles for this capacitor and the next use the same centres with a radius
    // 2.5 larger, so a ring shows all round.
    parts.push_back(ElectrolyticPart(QPointF(150, 432), 19, "220u"));
    parts.push_back(ElectrolyticPart(QPointF(244, 396), 12, "47u"));
    parts.push_back(PowerJackPart());
    parts.push_back(ScrewTerminalPart());
    parts.push_back(Rj45Part());
    parts.push_back(MolexTwoPart());
    parts.push_back(Molex15Part());
    return parts;
}

// ---------------------------------------------------------------------------
// Silkscreen.

void SilkText(QPainter& p, QPointF centre, const QString& text, double px, double angle = 0,
              bool bold = true)
{
    QFont f("DejaVu Sans");
    // The size is cut to whole pixels, 6.5 to 6, while the layout box below uses the full value;
    // the text is centred, so it does not shift. The text takes the colour of the painter's
    // current pen, which the caller has to set.
    f.setPixelSize(int(px));
    f.setBold(bold);
    f.setStretch(QFont::SemiCondensed);
    p.save();
    p.translate(centre);
    p.rotate(angle);
    p.setFont(f);
    p.drawText(QRectF(-100, -px, 200, 2 * px), Qt::AlignCenter, text);
    p.restore();
}

void DrawSilk(QPainter& p)
{
    // PaintCoverage keeps the alpha alone, so white stands for full coverage here. The visible ink
    // colour is given when RenderBoardPhoto merges the layer.
    const QColor ink(255, 255, 255);
    p.setPen(QPen(ink, 1.1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);

    auto box = [&](const QRectF& r) { p.drawRect(r); };
    // LED
    box(QRectF(29, 109, 22, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.setPen(ink);
    SilkText(p, QPointF(76, 118), "LINK", 10);
    SilkText(p, QPointF(28, 102), "D1", 6.5);
    // The brush has to be off for the outlines that follow, since box would otherwise fill its
    // rectangle with ink.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.1));
    // Ethernet
    SilkText(p, QPointF(140, 196), "J1", 7);
    SilkText(p, QPointF(150, 272), "ETH", 8);
    box(QRectF(146, 202, 42, 68));
    SilkText(p, QPointF(167, 198), "T1", 6.5);
    // Processor: corner marks and pin 1.
    {
        // A frame of 80 by 80 lies just inside the lead tips, which are 41 from the centre. The
        // parts are painted later, so the leads cover it where they cross.
        const QRectF r(ChipCentre.x() - 40, ChipCentre.y() - 40, 80, 80);
        const double k = 6;
        p.drawLine(r.topLeft() + QPointF(k, 0), r.topRight() - QPointF(k, 0));
        p.drawPolyline(QPolygonF(
            {r.bottomLeft() + QPointF(0, -k), r.bottomLeft(), r.bottomLeft() + QPointF(k, 0)}));
        p.drawPolyline(
            QPolygonF({r.topRight() + QPointF(-k, 0), r.topRight(), r.topRight() + QPointF(0, k)}));
        p.drawPolyline(QPolygonF(
            {r.bottomRight() + QPointF(-k, 0), r.bottomRight(), r.bottomRight() + QPointF(0, -k)}));
        p.setBrush(ink);
        p.drawEllipse(r.topLeft() + QPointF(-1, -1), 1.8, 1.8);
        p.setBrush(Qt::NoBrush);
        SilkText(p, QPointF(r.left() - 10, r.bottom() + 8), "U1", 7);
    }
    SilkText(p, QPointF(336, 136), "Y1", 6.5);
    box(QRectF(108, 40, 44, 44));
    SilkText(p, QPointF(130, 92), "RESET", 7);
    SilkText(p, QPointF(240, 30), "U5", 6.5);
    // Labels count from 1 and sit 8 pixels above their pads: TestPoints[0] becomes TP1.
    for (int i = 0; i < 6; ++i)
        SilkText(p, TestPoints[i] + QPointF(0, -8), QString("TP%1").arg(i + 1), 5.5, 0, false);
    SilkText(p, QPointF(292, 246), "U2", 6.5);
    box(QRectF(250, 278, 40, 24));
    SilkText(p, QPointF(270, 310), "JTAG", 6.5);
    // Supply
    box(QRectF(42, 310, 62, 68));
    SilkText(p, QPointF(112, 328), "+", 11);
    SilkText(p, QPointF(121, 342), "12V", 9);
    SilkText(p, QPointF(118, 360), "GND", 9);
    SilkText(p, QPointF(58, 304), "J2", 7);
    SilkText(p, QPointF(70, 393), "J3", 7);
    SilkText(p, QPointF(84, 458), "12V DC", 7.5);
    p.drawEllipse(QPointF(150, 432), 21.5, 21.5);
    SilkText(p, QPointF(176, 410), "+", 9);
    SilkText(p, QPointF(176, 456), "C1", 6.5);
    p.drawEllipse(QPointF(244, 396), 14.5, 14.5);
    SilkText(p, QPointF(262, 384), "+", 8);
    SilkText(p, QPointF(170, 308), "U3", 6.5);
    SilkText(p, QPointF(264, 320), "L1", 6.5);
    SilkText(p, QPointF(129, 400), "D2", 6);
    // Output side
    p.setPen(QPen(ink, 1.0, Qt::DashLine));
    // Follows the isolation gap from BuildCopper. It ends at y 128, short of the 4-lead part that
    // straddles the gap above that point.
    p.drawPolyline(QPolygonF({QPointF(394, 508), QPointF(394, 160), QPointF(406, 148),
                              QPointF(458, 148), QPointF(470, 136), QPointF(470, 128)}));
    p.setPen(QPen(ink, 1.1));
    for (int i = 0; i < 7; ++i)
        p.drawEllipse(QPointF(381, OptoY(i) - 8.5), 1.1, 1.1);
    box(QRectF(520, 52, 68, 42));
    SilkText(p, QPointF(500, 64), "IDO0", 9);
    SilkText(p, QPointF(500, 78), "J4", 6.5);
    box(QRectF(452, 184, 140, 212));
    SilkText(p, QPointF(492, 175), "IDO1-7", 9);
    SilkText(p, QPointF(560, 175), "J5", 6.5);
    SilkText(p, QPointF(448, 208), "1", 7);
    SilkText(p, QPointF(420, 418), "ISOLATED", 6.5);
    SilkText(p, QPointF(420, 428), "OUTPUTS", 6.5);
    // Board name and revision.
    SilkText(p, QPointF(268, 480), "KVQ-7720", 17);
    SilkText(p, QPointF(348, 483), "REV 1.1", 7.5);
    SilkText(p, QPointF(268, 497), "ETHERNET DIGITAL OUTPUT", 6.5, 0, false);
    // A white field for the serial number.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(470, 452, 70, 14));
    p.setPen(ink);
    SilkText(p, QPointF(452, 459), "S/N", 6.5);
}

// ---------------------------------------------------------------------------

void CompositeOver(QImage& dst, const TField& alpha, const QColor& colour, double strength)
{
    for (int y = 0; y < HH; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < HW; ++x) {
            const double a = alpha[std::size_t(y) * HW + x] * strength;
            if (a <= 0)
                continue;
            const QRgb c = row[x];
            row[x] = qRgb(Clamp255(qRed(c) + (colour.red() - qRed(c)) * a),
                          Clamp255(qGreen(c) + (colour.green() - qGreen(c)) * a),
                          Clamp255(qBlue(c) + (colour.blue() - qBlue(c)) * a));
        }
    }
}

} // namespace

QImage RenderBoardPhoto()
{
    // Bench, copper stubs, mottle, grain, silkscreen wear, dust and sensor noise draw from this
    // one object, in that order. Adding, moving or removing one of these steps changes the random
    // detail of those after it.
    TRandom rnd(7720);
    // This format stores one QRgb per pixel, which the casts of the scan lines below depend on.
    QImage photo(HW, HH, QImage::Format_RGB32);

    // Background: a light grey bench, slightly uneven.
    const TField benchNoise = Fractal(HW, HH, 220, 3, rnd);
    for (int y = 0; y < HH; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < HW; ++x) {
            // Falls from 224 at the upper left by almost 10 towards the lower right, with up to 6
            // of noise either way. Taking 3 off the blue channel makes the grey slightly warm.
            const double v =
                224 + 6 * benchNoise[std::size_t(y) * HW + x] - 10.0 * (x + y) / (HW + HH);
            row[x] = qRgb(Clamp255(v), Clamp255(v), Clamp255(v - 3));
        }
    }

    // The board's own shadow on the bench.
    TField boardShadow = PaintCoverage([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // Moved right and down, away from the light, so the shadow shows along two sides of the
        // board; the board covers the rest.
        p.drawRoundedRect(BoardRect.translated(4, 5), BoardRadius, BoardRadius);
    });
    // The fade reaches up to 18 high-resolution pixels from the edge, or 9 in the photograph.
    Blur(boardShadow, HW, HH, 6);
    CompositeOver(photo, boardShadow, QColor(60, 60, 58), 0.55);

    // Board: copper under the mask, then the mask itself.
    const TField boardMask = PaintCoverage([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(BoardRect, BoardRadius, BoardRadius);
    });
    // The sharp mask decides where the board is painted. This blurred copy falls to about a half
    // at the outline, so it tells the shading how near the edge a pixel is.
    TField boardEdge = boardMask;
    Blur(boardEdge, HW, HH, 4);

    const TCopper copper = BuildCopper(rnd);
    // Fills the pour, inset by 5 from the board, then cuts clearances out of it in Clear mode and
    // finally lays traces and vias in SourceOver mode. The cuts have to be finished before the
    // first trace is laid, as the clearance of one trace would otherwise erase parts of its
    // neighbours.
    const TField copperMask = PaintCoverage([&](QPainter& p) {
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(BoardRect.adjusted(5, 5, -5, -5), BoardRadius, BoardRadius);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        for (const QPolygonF& g : copper.Gaps) {
            p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(g);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (const QPointF& h : copper.Holes)
            p.drawEllipse(h, 12, 12);
        for (const TTrace& t : copper.Traces) {
            // Four wider than the trace, which leaves 2 pixels bare on either side once the trace
            // is laid.
            p.setPen(QPen(Qt::black, t.Width + 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(t.Points);
        }
        p.setPen(Qt::NoPen);
        // The bare ring is 5.2 - 3.0 = 2.2 pixels wide. Vias without the signal mark get none and
        // so merge with the pour.
        for (const TVia& v : copper.Vias)
            if (v.Signal)
                p.drawEllipse(v.At, 5.2, 5.2);
        // No pour under the isolation barrier's connector side or the jack mouth.
        p.drawRect(QRectF(0, 182, 14, 110));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const TTrace& t : copper.Traces) {
            p.setPen(QPen(Qt::black, t.Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(t.Points);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (const TVia& v : copper.Vias)
            p.drawEllipse(v.At, 3.0, 3.0);
    });
    // Two blurs of one mask: the tighter mixes the colours, the wider supplies the slopes for the
    // relief.
    TField copperSoft = copperMask;
    Blur(copperSoft, HW, HH, 1);
    TField copperRelief = copperMask;
    Blur(copperRelief, HW, HH, 2);
    const TField viaHoles = PaintCoverage([&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (const TVia& v : copper.Vias)
            p.drawEllipse(v.At, 1.3, 1.3);
    });

    const TField mottle = Fractal(HW, HH, 90, 4, rnd);
    const QColor bare(18, 76, 42), overCopper(38, 118, 66);
    for (int y = 0; y < HH; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < HW; ++x) {
            const std::size_t i = std::size_t(y) * HW + x;
            const double a = boardMask[i];
            // Off the board nothing is painted and no grain is drawn, so the outline of the board
            // also affects how many random numbers are used up.
            if (a <= 0)
                continue;
            const double cu = copperSoft[i];
            // cu blends from bare board at 0 to covered copper at 1; halfway, at the edge of a
            // trace, the colour is (28, 97, 54).
            double r = bare.red() + (overCopper.red() - bare.red()) * cu;
            double g = bare.green() + (overCopper.green() - bare.green()) * cu;
            double b = bare.blue() + (overCopper.blue() - bare.blue()) * cu;
            // Relief: slopes that face the light are brighter.
            const int d = 2;
            // Clamping keeps the samples inside the field for pixels at the border of the canvas.
            const int xa = std::clamp(x + d, 0, HW - 1), ya = std::clamp(y + d, 0, HH - 1);
            const int xb = std::clamp(x - d, 0, HW - 1), yb = std::clamp(y - d, 0, HH - 1);
            // Copper level 2 pixels to the lower right minus the level 2 pixels to the upper left.
            // It is positive where copper begins in that direction, a slope facing the light, and
            // negative where copper ends. One side of a trace thus gains up to 0.22 in shade and
            // the other loses as much.
            const double relief =
                copperRelief[std::size_t(ya) * HW + xa] - copperRelief[std::size_t(yb) * HW + xb];
            const double shade = 1.0 + 0.07 * mottle[i] + 0.22 * relief;
            // One value serves the three channels, so the grain varies the brightness instead of
            // scattering coloured specks.
            const double grain = rnd.Gauss() * 2.2;
            r = r * shade + grain;
            g = g * shade + grain * 1.2;
            b = b * shade + grain;
            // Via drills: a small dimple in the mask.
            const double hole = viaHoles[i];
            // The centre of a via keeps 55 percent of its brightness, and partly covered pixels
            // lose less.
            r *= 1 - 0.45 * hole;
            g *= 1 - 0.45 * hole;
            b *= 1 - 0.45 * hole;
            // Darker towards the routed edge.
            const double edge = 0.62 + 0.38 * SmoothStep(0.45, 0.97, boardEdge[i]);
            r *= edge;
            g *= edge;
            b *= edge;
            const QRgb bg = row[x];
            // On the antialiased outline a is below 1, so the board blends with the bench and the
            // shadow already in the photo.
            row[x] = qRgb(Clamp255(qRed(bg) + (r - qRed(bg)) * a),
                          Clamp255(qGreen(bg) + (g - qGreen(bg)) * a),
                          Clamp255(qBlue(bg) + (b - qBlue(bg)) * a));
        }
    }

    // Silkscreen: slightly soft and patchy, clipped to the board.
    TField silk = PaintCoverage([](QPainter& p) {
        p.setClipRect(BoardRect.adjusted(2, 2, -2, -2));
        DrawSilk(p);
    });
    Blur(silk, HW, HH, 1);
    const TField silkPatch = Fractal(HW, HH, 12, 2, rnd);
    // The gain of 1.15, capped at 1, makes up for some of what the blur took from the strokes. The
    // noise then leaves between 0.78 and 0.98 of the ink, so a little of the mask shows through.
    for (std::size_t i = 0; i < silk.size(); ++i)
        silk[i] = float(Clamp01(silk[i] * 1.15) * (0.88 + 0.10 * silkPatch[i]));
    CompositeOver(photo, silk, QColor(236, 238, 228), 1.0);

    // The glossy mask reflects the lamp as a broad soft sheen.
    {
        TField sheen(std::size_t(HW) * HH);
        for (int y = 0; y < HH; ++y)
            for (int x = 0; x < HW; ++x) {
                // A bell-shaped spot centred 30 percent across and 22 percent down. The board mask
                // keeps it off the bench, and the parts, painted later, are not touched by it.
                const double dx = (x - 0.30 * HW) / (0.42 * HW), dy = (y - 0.22 * HH) / (0.30 * HH);
                const double v =
                    std::exp(-(dx * dx + dy * dy)) * boardMask[std::size_t(y) * HW + x];
                sheen[std::size_t(y) * HW + x] = float(v);
            }
        CompositeOver(photo, sheen, QColor(170, 210, 185), 0.10);
    }

    // Shadows of the parts, softer for taller parts.
    std::vector<TPart> parts = BuildParts();
    struct TShadowClass {
        // The lower bound is excluded and the upper included, so a part belongs to one class at
        // most, and a part with Height 0 to none.
        double MinHeight, MaxHeight;
        int Blur;
        double Strength;
    };
    // The three classes are merged into the photo before the first part is drawn, so shadows fall
    // on the board and bench but not on neighbouring parts.
    for (const TShadowClass& sc : {TShadowClass{0.1, 2.5, 1, 0.55}, TShadowClass{2.5, 6, 3, 0.55},
                                   TShadowClass{6, 100, 6, 0.6}}) {
        // The footprints of a class share one field, where an overlap still counts as 1. Two parts
        // close together therefore do not make a doubly dark patch.
        TField shadow = PaintCoverage([&](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // The shift grows with the height: a part of height 8 throws its shadow 4.4 to the
            // right and 6 down.
            for (const TPart& part : parts)
                if (part.Height > sc.MinHeight && part.Height <= sc.MaxHeight)
                    p.drawPath(part.Footprint.translated(part.Height * 0.55, part.Height * 0.75));
        });
        Blur(shadow, HW, HH, sc.Blur);
        CompositeOver(photo, shadow, QColor(6, 20, 12), sc.Strength);
    }

    {
        // The block ends the painter before the photo's scan lines are read again further down.
        const auto p = BeginHiRes(photo);
        for (const TPart& part : parts)
            part.Draw(*p);
        // The lit LED glows a little on the board around it.
        QRadialGradient glow(QPointF(40, 118), 22);
        glow.setColorAt(0, QColor(120, 255, 120, 90));
        glow.setColorAt(0.4, QColor(80, 255, 90, 30));
        glow.setColorAt(1, QColor(80, 255, 90, 0));
        // Plus adds the glow to what is already there, so it brightens and cannot darken. The next
        // block makes a new painter, so the mode does not carry over.
        p->setCompositionMode(QPainter::CompositionMode_Plus);
        p->setPen(Qt::NoPen);
        p->setBrush(glow);
        p->drawEllipse(QPointF(40, 118), 22, 22);
    }

    // A little dust: nobody wipes a board before photographing it.
    {
        const auto p = BeginHiRes(photo);
        p->setPen(Qt::NoPen);
        for (int i = 0; i < 40; ++i) {
            // In photograph pixels, like other painter coordinates, although the painter works on
            // the large canvas.
            const QPointF at(rnd.Range(16, W - 8), rnd.Range(18, H - 22));
            p->setBrush(QColor(235, 235, 225, int(rnd.Range(40, 120))));
            p->drawEllipse(at, rnd.Range(0.25, 0.7), rnd.Range(0.25, 0.7));
        }
        for (int i = 0; i < 4; ++i) {
            const QPointF a(rnd.Range(30, W - 30), rnd.Range(30, H - 30));
            // The control points stay within 6, 8 and 10 pixels of the start on either axis, so a
            // fibre is a short curl.
            QPainterPath fibre(a);
            fibre.cubicTo(a + QPointF(rnd.Range(-6, 6), rnd.Range(-6, 6)),
                          a + QPointF(rnd.Range(-8, 8), rnd.Range(-8, 8)),
                          a + QPointF(rnd.Range(-10, 10), rnd.Range(-10, 10)));
            p->setPen(QPen(QColor(230, 230, 222, 70), 0.35));
            p->setBrush(Qt::NoBrush);
            p->drawPath(fibre);
        }
    }

    // Bloom: bright metal and ink bleed a little light into their surroundings.
    {
        // Measured on the finished scene, so it has to follow the parts and the dust. Greys up to
        // 170 add nothing and those from 250 count in full. The separate field lets the whole
        // photo be read before it is changed.
        TField bright(std::size_t(HW) * HH);
        for (int y = 0; y < HH; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(photo.constScanLine(y));
            for (int x = 0; x < HW; ++x)
                bright[std::size_t(y) * HW + x] = float(SmoothStep(170, 250, qGray(row[x])));
        }
        Blur(bright, HW, HH, 5);
        CompositeOver(photo, bright, QColor(255, 255, 250), 0.12);
    }

    // Lens and lamp: light falls off from the upper left, corners darken.
    for (int y = 0; y < HH; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < HW; ++x) {
            const double nx = double(x) / HW - 0.5, ny = double(y) / HH - 0.5;
            // nx and ny run from -0.5 to 0.5, so the factor is 1 in the centre and 1 - 0.30 * 0.5
            // * 2 = 0.70 in the corners.
            const double vignette = 1.0 - 0.30 * (nx * nx + ny * ny) * 2.0;
            // Goes from 1.06 at the upper left through 1 in the centre to about 0.94 at the lower
            // right.
            const double lamp = 1.06 - 0.12 * (double(x) / HW * 0.6 + double(y) / HH * 0.4);
            const double f = vignette * lamp;
            const QRgb c = row[x];
            // Slightly more red and less blue warm the picture. The limits in Clamp255 matter
            // here, as the factor can exceed 1.
            row[x] = qRgb(Clamp255(qRed(c) * f * 1.01), Clamp255(qGreen(c) * f),
                          Clamp255(qBlue(c) * f * 0.97));
        }
    }

    // Smooth scaling averages the large canvas down to the final size. The conversion guarantees
    // 32-bit pixels for the loop below, whatever format the scaling returns.
    QImage out = photo.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);

    // Sensor noise, mostly in brightness.
    for (int y = 0; y < H; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // Added after the scaling, which would otherwise average much of it away. l is shared
            // by the three channels and is stronger, at 1.8, than the separate draws at 0.7.
            const double l = rnd.Gauss() * 1.8;
            const QRgb c = row[x];
            row[x] = qRgb(Clamp255(qRed(c) + l + rnd.Gauss() * 0.7),
                          Clamp255(qGreen(c) + l + rnd.Gauss() * 0.7),
                          Clamp255(qBlue(c) + l + rnd.Gauss() * 0.7));
        }
    }
    return out;
}
