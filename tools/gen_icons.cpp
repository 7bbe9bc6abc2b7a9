// gen_icons <icon-folder>: draws the transport and toolbar icons as antialiased PNGs, each in a
// large and a "_small" size. Every picture is designed on a 24 x 24 unit grid and scaled to its
// pixel size. Transport icons are dark (they sit on the light button face); toolbar icons are a
// warm light colour (they sit on the dark window background).

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kGrid = 24.0;
const QColor kDark("#23000e");   // on the light transport button face
const QColor kLight("#d8b586");  // on the dark toolbar background

using Drawing = std::function<void(QPainter&)>;

QPen stroke(const QColor& colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void fill_polygon(QPainter& p, const QColor& colour, const QPolygonF& polygon) {
  p.setPen(stroke(colour, 1.2));
  p.setBrush(colour);
  p.drawPolygon(polygon);
}

void triangle(QPainter& p, const QColor& colour, double left, double top, double bottom,
              double tip_x) {
  fill_polygon(p, colour, QPolygonF({{left, top}, {left, bottom}, {tip_x, (top + bottom) / 2.0}}));
}

void square(QPainter& p, const QColor& colour, const QRectF& rect) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(rect, 1.6, 1.6);
}

// A stroked digit one, x being its stem, from top to bottom.
void digit_one(QPainter& p, const QColor& colour, double x, double top, double bottom) {
  p.setPen(stroke(colour, 2.0));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({{x - 2.4, top + 2.4}, {x, top}, {x, bottom}}));
  p.drawLine(QPointF(x - 2.4, bottom), QPointF(x + 2.4, bottom));
}

// Three dots in a column centred on (x, cy), standing for "all instances".
void dots(QPainter& p, const QColor& colour, double x, double cy) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  for (double dy : {-5.5, 0.0, 5.5}) p.drawEllipse(QPointF(x, cy + dy), 2.0, 2.0);
}

void speaker(QPainter& p, const QColor& colour) {
  fill_polygon(
      p, colour,
      QPolygonF({{2.5, 9.0}, {6.5, 9.0}, {11.5, 4.5}, {11.5, 19.5}, {6.5, 15.0}, {2.5, 15.0}}));
}

void draw_sound(QPainter& p) {
  speaker(p, kDark);
  p.setPen(stroke(kDark, 2.0));
  p.setBrush(Qt::NoBrush);
  for (double r : {4.5, 8.5}) {
    const QRectF box(11.0 - r, 12.0 - r, 2.0 * r, 2.0 * r);
    p.drawArc(box, -50 * 16, 100 * 16);
  }
}

void draw_mute(QPainter& p) {
  speaker(p, kDark);
  p.setPen(stroke(kDark, 2.4));
  p.drawLine(QPointF(15.0, 8.5), QPointF(22.0, 15.5));
  p.drawLine(QPointF(22.0, 8.5), QPointF(15.0, 15.5));
}

// A colour wheel: six saturated segments round a hole, framed in the toolbar colour.
void draw_farge(QPainter& p) {
  const QPointF centre(12.0, 12.0);
  const double outer = 10.5;
  const double inner = 4.0;
  const QColor segments[] = {QColor("#e2553f"), QColor("#f29b30"), QColor("#ecd650"),
                             QColor("#62c462"), QColor("#4a9fe0"), QColor("#b77fd8")};
  const QRectF outer_box(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
  const QRectF inner_box(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 6; ++i) {
    const double start = 90.0 - 60.0 * i;
    QPainterPath segment;
    segment.arcMoveTo(outer_box, start);
    segment.arcTo(outer_box, start, -60.0);
    segment.arcTo(inner_box, start - 60.0, 60.0);
    segment.closeSubpath();
    p.setBrush(segments[i]);
    p.drawPath(segment);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(stroke(kLight, 1.3));
  p.drawEllipse(outer_box);
  p.drawEllipse(inner_box);
}

// An EKG trace: flat, a small bump, the tall spike, flat again.
void draw_puls(QPainter& p) {
  p.setPen(stroke(kLight, 2.0));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({{1.5, 13.0},
                            {5.5, 13.0},
                            {7.5, 10.5},
                            {9.5, 13.0},
                            {11.0, 13.0},
                            {13.0, 3.5},
                            {15.0, 20.5},
                            {16.8, 13.0},
                            {18.5, 13.0},
                            {20.0, 11.5},
                            {22.5, 13.0}}));
}

// Four white keys with three black keys cut out, so the background shows through them.
void draw_keys(QPainter& p) {
  const double left = 2.5;
  const double width = 4.75;
  p.setPen(Qt::NoPen);
  p.setBrush(kLight);
  for (int i = 0; i < 4; ++i) {
    p.drawRoundedRect(QRectF(left + i * width + 0.5, 4.0, width - 1.0, 16.0), 1.0, 1.0);
  }
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setBrush(Qt::black);
  for (int i = 1; i < 4; ++i) {
    p.drawRect(QRectF(left + i * width - 1.7, 4.0, 3.4, 9.5));
  }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A small metronome (body, pendulum with weight) and "+1" beside it.
void draw_metronom_plus_one(QPainter& p) {
  p.setPen(stroke(kLight, 1.7));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(QPolygonF({{1.5, 21.5}, {5.5, 3.0}, {9.5, 3.0}, {13.5, 21.5}}));
  p.drawLine(QPointF(3.2, 17.0), QPointF(11.8, 17.0));
  p.drawLine(QPointF(7.5, 17.0), QPointF(11.5, 5.5));
  p.setPen(Qt::NoPen);
  p.setBrush(kLight);
  p.drawRect(QRectF(8.6, 9.6, 2.6, 2.2));
  p.setPen(stroke(kLight, 1.8));
  p.drawLine(QPointF(14.5, 7.0), QPointF(19.0, 7.0));
  p.drawLine(QPointF(16.75, 4.75), QPointF(16.75, 9.25));
  digit_one(p, kLight, 21.3, 3.0, 12.0);
}

// The program's own icon for the desktop: a cycle of three unequal beats on a dark tile.
void draw_program(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kDark);
  p.drawRoundedRect(QRectF(0.0, 0.0, kGrid, kGrid), 4.5, 4.5);
  const QRectF disk(3.0, 3.0, 18.0, 18.0);
  // Start angles and spans in degrees, counter-clockwise from three o'clock.
  const double wedges[3][2] = {{90.0, -140.0}, {-50.0, -130.0}, {-180.0, -90.0}};
  const QColor colours[3] = {kLight, QColor("#a8784a"), QColor("#6e3b2a")};
  for (int i = 0; i < 3; ++i) {
    p.setPen(stroke(kDark, 0.8));
    p.setBrush(colours[i]);
    p.drawPie(disk, static_cast<int>(wedges[i][0] * 16), static_cast<int>(wedges[i][1] * 16));
  }
}

struct Icon {
  const char* base;
  int large;
  int small;
  Drawing draw;
};

const std::vector<Icon>& icons() {
  static const std::vector<Icon> list = {
      {"play", 28, 20, [](QPainter& p) { triangle(p, kDark, 6.5, 4.0, 20.0, 20.0); }},
      {"stop", 28, 20, [](QPainter& p) { square(p, kDark, QRectF(5.5, 5.5, 13.0, 13.0)); }},
      {"play_one", 28, 20,
       [](QPainter& p) {
         triangle(p, kDark, 2.5, 4.5, 19.5, 14.5);
         digit_one(p, kDark, 19.5, 5.0, 19.0);
       }},
      {"stop_one", 28, 20,
       [](QPainter& p) {
         square(p, kDark, QRectF(1.5, 6.0, 12.0, 12.0));
         digit_one(p, kDark, 19.5, 5.0, 19.0);
       }},
      {"play_all", 28, 20,
       [](QPainter& p) {
         triangle(p, kDark, 2.5, 4.5, 19.5, 14.5);
         dots(p, kDark, 19.5, 12.0);
       }},
      {"stop_all", 28, 20,
       [](QPainter& p) {
         square(p, kDark, QRectF(1.5, 6.0, 12.0, 12.0));
         dots(p, kDark, 19.5, 12.0);
       }},
      {"sound", 28, 20, draw_sound},
      {"mute", 28, 20, draw_mute},
      {"farge", 24, 18, draw_farge},
      {"puls", 24, 18, draw_puls},
      {"keys", 24, 18, draw_keys},
      {"metronom_plus_one", 24, 18, draw_metronom_plus_one},
  };
  return list;
}

bool write_icon(const QDir& folder, const QString& name, int size, const Drawing& draw) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kGrid, size / kGrid);
    draw(p);
  }
  return image.save(folder.filePath(name), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_icons <icon-folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "gen_icons: cannot create %s\n", argv[1]);
    return 1;
  }
  if (!write_icon(folder, "movra.png", 64, draw_program)) {
    std::fprintf(stderr, "gen_icons: cannot write movra.png\n");
    return 1;
  }
  for (const Icon& icon : icons()) {
    const QString base = QString::fromLatin1(icon.base);
    if (!write_icon(folder, base + ".png", icon.large, icon.draw) ||
        !write_icon(folder, base + "_small.png", icon.small, icon.draw)) {
      std::fprintf(stderr, "gen_icons: cannot write %s\n", icon.base);
      return 1;
    }
  }
  return 0;
}
