// Prints what the app reads from the X display in DISPLAY, one fact a line, for X11DesktopTest.
#include "platform/X11Desktop.h"

#include <QGuiApplication>
#include <cstdio>

namespace {

QByteArray name(const std::optional<QColor>& colour) {
    return colour ? colour->name().toLatin1() : QByteArrayLiteral("none");
}

// The colour of the area when all its pixels share it.
std::optional<QColor> uniform(const std::optional<QImage>& image) {
    if (!image)
        return std::nullopt;
    const QRgb first = image->pixel(0, 0);
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            if (image->pixel(x, y) != first)
                return std::nullopt;
        }
    }
    return QColor(first);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QGuiApplication app(argc, argv);
    constexpr int areaArguments = 5;
    if (argc != areaArguments)
        return 2;
    const QRect area(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                     std::atoi(argv[4]));
    std::printf("compositing %d\n", X11Desktop::compositing() ? 1 : 0);
    std::printf("foreground %s\n", name(X11Desktop::trayForeground()).constData());
    std::printf("screen %s\n", name(uniform(X11Desktop::screenImage(area))).constData());
    return 0;
}
