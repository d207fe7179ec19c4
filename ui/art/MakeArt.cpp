// Draws Varnbrook's pictures: the 181 x 163 picture of the About window
// (16 colours, written as XPM) and the program icon at 48 and 256 pixels.
// It is not part of the build; run it by hand after changing a drawing:
//
//   g++ -std=c++20 -fPIC MakeArt.cpp -o /tmp/make-art $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make-art <ui folder>
//
// The picture: a brook running out of the hills that splits in two, with a
// log drifting down one of the arms.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>

namespace {

// The sixteen colours of the classic VGA palette.
const QRgb Palette[16] = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};
enum { Black, Maroon, Green, Olive, Navy, Purple, Teal, Silver, Gray, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White };
QColor C(int Index) { return QColor::fromRgb(Palette[Index]); }

QPointF Bezier(QPointF A, QPointF B, QPointF Cc, QPointF D, double T)
{
    const double U = 1 - T;
    return U * U * U * A + 3 * U * U * T * B + 3 * U * T * T * Cc + T * T * T * D;
}

// A stream bed along a cubic curve whose width grows from W0 to W1.
QPolygonF Stream(QPointF A, QPointF B, QPointF Cc, QPointF D, double W0, double W1)
{
    QPolygonF Left, Right;
    const int Steps = 60;
    for (int I = 0; I <= Steps; ++I) {
        const double T = double(I) / Steps;
        const QPointF P = Bezier(A, B, Cc, D, T);
        const QPointF Q = Bezier(A, B, Cc, D, std::min(1.0, T + 0.01)) - Bezier(A, B, Cc, D, std::max(0.0, T - 0.01));
        const double Len = std::hypot(Q.x(), Q.y());
        const QPointF N(-Q.y() / Len, Q.x() / Len);
        const double W = (W0 + (W1 - W0) * T) / 2;
        Left << P + N * W;
        Right.prepend(P - N * W);
    }
    return Left + Right;
}

void DrawLog(QPainter& P, QPointF Centre, double Angle, double Length, double Thick, bool Icon)
{
    P.save();
    P.translate(Centre);
    P.rotate(Angle);
    const QRectF Body(-Length / 2, -Thick / 2, Length, Thick);
    P.setPen(QPen(Icon ? QColor(0x5a, 0x33, 0x12) : C(Black), Icon ? Thick / 8 : 1));
    P.setBrush(Icon ? QColor(0xa8, 0x6b, 0x2d) : C(Olive));
    P.drawRoundedRect(Body, Thick / 2, Thick / 2);
    // Bark lines.
    P.setPen(QPen(Icon ? QColor(0x6e, 0x40, 0x18) : C(Maroon), Icon ? Thick / 10 : 1));
    for (int I = 1; I <= 3; ++I) {
        const double X = -Length / 2 + Length * I / 4.5;
        P.drawLine(QPointF(X, -Thick / 4), QPointF(X + Length / 6, -Thick / 4));
        P.drawLine(QPointF(X + Length / 12, Thick / 5), QPointF(X + Length / 4, Thick / 5));
    }
    // The cut end with its rings.
    const QPointF End(Length / 2 - Thick / 2, 0);
    P.setPen(QPen(Icon ? QColor(0x5a, 0x33, 0x12) : C(Black), Icon ? Thick / 10 : 1));
    P.setBrush(Icon ? QColor(0xf0, 0xc8, 0x78) : C(Yellow));
    P.drawEllipse(End, Thick / 2, Thick / 2);
    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(Icon ? QColor(0xa8, 0x6b, 0x2d) : C(Olive), Icon ? Thick / 14 : 1));
    P.drawEllipse(End, Thick / 4, Thick / 4);
    P.restore();
}

QImage AboutPicture()
{
    QImage Image(181, 163, QImage::Format_RGB32);
    Image.fill(C(White));
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing, false);

    // Sky with a band of light blue over the hills, and the sun.
    P.fillRect(0, 0, 181, 70, C(White));
    for (int Y = 40; Y < 70; Y += 2)
        for (int X = (Y / 2) % 2; X < 181; X += 2)
            P.fillRect(X, Y, 1, 1, C(Aqua));
    P.setPen(C(Red));
    P.setBrush(C(Yellow));
    P.drawEllipse(QPointF(145, 24), 13, 13);
    P.setPen(QPen(C(Yellow), 2));
    for (int I = 0; I < 12; ++I) {
        const double A = I * M_PI / 6;
        P.drawLine(QPointF(145 + 17 * std::cos(A), 24 + 17 * std::sin(A)),
                   QPointF(145 + 22 * std::cos(A), 24 + 22 * std::sin(A)));
    }
    // A cloud.
    P.setPen(C(Gray));
    P.setBrush(C(Silver));
    P.drawEllipse(QRectF(18, 18, 34, 16));
    P.drawEllipse(QRectF(36, 12, 30, 20));
    P.drawEllipse(QRectF(56, 19, 26, 14));
    P.setPen(Qt::NoPen);
    P.drawRect(QRectF(26, 26, 48, 7));

    // Far hills and the meadow.
    QPolygonF Far;
    Far << QPointF(0, 80) << QPointF(0, 62) << QPointF(30, 50) << QPointF(62, 60) << QPointF(96, 44)
        << QPointF(130, 58) << QPointF(160, 50) << QPointF(181, 58) << QPointF(181, 80);
    P.setPen(C(Navy));
    P.setBrush(C(Teal));
    P.drawPolygon(Far);
    QPolygonF Meadow;
    Meadow << QPointF(0, 163) << QPointF(0, 76) << QPointF(45, 70) << QPointF(90, 74)
           << QPointF(140, 68) << QPointF(181, 73) << QPointF(181, 163);
    P.setPen(C(Green));
    P.setBrush(C(Green));
    P.drawPolygon(Meadow);
    // Tufts of grass.
    P.setPen(C(Lime));
    const int Tufts[][2] = {{12, 96}, {30, 130}, {150, 92}, {165, 120}, {20, 150}, {60, 88}, {128, 140}, {170, 150}, {44, 108}};
    for (const auto& T : Tufts) {
        P.drawLine(T[0], T[1], T[0] - 2, T[1] - 5);
        P.drawLine(T[0] + 2, T[1], T[0] + 2, T[1] - 6);
        P.drawLine(T[0] + 4, T[1], T[0] + 6, T[1] - 5);
    }

    // The brook: one stream from the hills that forks in two.
    const QPolygonF Main = Stream(QPointF(96, 70), QPointF(80, 84), QPointF(112, 96), QPointF(92, 112), 3, 22);
    const QPolygonF LeftArm = Stream(QPointF(92, 110), QPointF(72, 124), QPointF(48, 132), QPointF(24, 163), 16, 24);
    const QPolygonF RightArm = Stream(QPointF(92, 110), QPointF(112, 126), QPointF(126, 138), QPointF(132, 163), 16, 34);
    P.setPen(QPen(C(Navy), 1));
    P.setBrush(C(Blue));
    for (const QPolygonF* Bed : {&Main, &LeftArm, &RightArm})
        P.drawPolygon(*Bed);
    P.setPen(Qt::NoPen);
    for (const QPolygonF* Bed : {&Main, &LeftArm, &RightArm})
        P.drawPolygon(*Bed);
    // Ripples.
    P.setPen(C(Aqua));
    const int Ripples[][3] = {{92, 88, 4}, {96, 100, 6}, {84, 113, 8}, {62, 130, 6}, {40, 146, 8}, {108, 124, 6}, {124, 150, 8}, {34, 156, 6}};
    for (const auto& R : Ripples)
        P.drawLine(R[0], R[1], R[0] + R[2], R[1]);

    DrawLog(P, QPointF(118, 138), 62, 34, 10, false);

    // A thin frame.
    P.setPen(C(Black));
    P.setBrush(Qt::NoBrush);
    P.drawRect(0, 0, 180, 162);
    P.end();

    QList<QRgb> Table(std::begin(Palette), std::end(Palette));
    return Image.convertToFormat(QImage::Format_Indexed8, Table, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage Icon(int Size)
{
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing, true);
    P.scale(Size / 256.0, Size / 256.0);
    // A green tile with a sky at the top.
    QPainterPath Tile;
    Tile.addRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    P.setClipPath(Tile);
    P.fillRect(QRectF(0, 0, 256, 256), QColor(0x3f, 0x9b, 0x4a));
    P.fillRect(QRectF(0, 0, 256, 78), QColor(0xcf, 0xec, 0xf7));
    QPolygonF Hills;
    Hills << QPointF(0, 96) << QPointF(0, 70) << QPointF(60, 50) << QPointF(120, 70) << QPointF(190, 46)
          << QPointF(256, 66) << QPointF(256, 96);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(0x2a, 0x7a, 0x6e));
    P.drawPolygon(Hills);
    P.setBrush(QColor(0x3f, 0x9b, 0x4a));
    P.drawRect(QRectF(0, 88, 256, 168));
    // The forking brook.
    P.setBrush(QColor(0x2f, 0x6f, 0xd6));
    P.drawPolygon(Stream(QPointF(128, 70), QPointF(104, 100), QPointF(150, 120), QPointF(126, 150), 8, 48));
    P.drawPolygon(Stream(QPointF(126, 146), QPointF(96, 170), QPointF(64, 190), QPointF(36, 256), 40, 56));
    P.drawPolygon(Stream(QPointF(126, 146), QPointF(156, 170), QPointF(180, 196), QPointF(196, 256), 40, 70));
    DrawLog(P, QPointF(168, 204), 62, 84, 28, true);
    P.setClipping(false);
    P.setPen(QPen(QColor(0x1d, 0x4d, 0x25), 6));
    P.setBrush(Qt::NoBrush);
    P.drawPath(Tile);
    return Image;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication App(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-art <ui folder>\n");
        return 2;
    }
    const QString Dir = QString::fromLocal8Bit(argv[1]);
    bool Ok = AboutPicture().save(Dir + "/Infofenster.xpm", "XPM");
    Ok = Icon(48).save(Dir + "/desktop/varnbrook-48.png", "PNG") && Ok;
    Ok = Icon(256).save(Dir + "/desktop/varnbrook-256.png", "PNG") && Ok;
    return Ok ? 0 : 1;
}
