// How the tray icon stands out where the app cannot see the bar (a Wayland tray that shows the
// icon's pixels as given): the middle grey it was drawn in before beside the white dots in a
// near-black halo it is drawn in now, on a light and a dark bar, at the sizes trays use and
// scaled down from 24 px as waybar does. For each, the contrast with the bar of the icon's
// strongest pixel and of its median pixel (of those that differ from the bar), and the contrast of
// the dots with what is right around them (the bar, or the halo).
//
// usage: skerrow_tray_icon_contrast
#include "ui/MenuBarIcon.h"
#include "ui/PanelStyle.h"
#include "ui/TrayInk.h"

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Look {
    const char* name;
    QColor dots;
    std::optional<QColor> halo;
};

struct Figures {
    double strongest = 1;
    double median = 1;
};

QImage onBar(int drawn, int shown, const QColor& bar, const Look& look) {
    QImage icon = MenuBarIcon::image(drawn / 18.0, look.dots, look.halo);
    if (shown != drawn)
        icon = icon.scaled(shown, shown, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage image(shown, shown, QImage::Format_RGB32);
    image.fill(bar);
    QPainter painter(&image);
    painter.drawImage(0, 0, icon);
    return image;
}

// The dots against what each stands on: the icon with its dots beside the same icon without them
// (the halo alone, or the bar), pixel by pixel, where the two differ.
Figures dotsOnSurround(int drawn, int shown, const QColor& bar, const Look& look) {
    const QImage full = onBar(drawn, shown, bar, look);
    const QImage base = look.halo
                            ? onBar(drawn, shown, bar, {look.name, *look.halo, look.halo})
                            : onBar(drawn, shown, bar, {look.name, Qt::transparent, std::nullopt});
    std::vector<double> dots;
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            if (full.pixel(x, y) != base.pixel(x, y))
                dots.push_back(
                    PanelStyle::contrast(QColor(full.pixel(x, y)), QColor(base.pixel(x, y))));
        }
    }
    if (dots.empty())
        return {};
    std::sort(dots.begin(), dots.end());
    return {dots.back(), dots[dots.size() / 2]};
}

Figures measure(const QImage& image, const QColor& bar) {
    std::vector<double> ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (pixel.rgb() != bar.rgb())
                ink.push_back(PanelStyle::contrast(pixel, bar));
        }
    }
    if (ink.empty())
        return {};
    std::sort(ink.begin(), ink.end());
    return {ink.back(), ink[ink.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const TrayInk::Tray unseen{{}, {}, true};
    const Look before{"before: middle grey", QColor(0x73, 0x73, 0x73), std::nullopt};
    const Look now{"now: white in a halo", TrayInk::dots(unseen, Qt::black), TrayInk::halo(unseen)};
    const struct {
        const char* name;
        QColor colour;
    } bars[] = {{"light bar #f2f2f2", QColor(0xf2, 0xf2, 0xf2)},
                {"dark bar #1e1e1e", QColor(0x1e, 0x1e, 0x1e)}};
    const struct {
        int drawn;
        int shown;
    } sizes[] = {{16, 16}, {22, 22}, {24, 24}, {24, 18}, {24, 20}};
    std::printf("%-20s %-8s %-22s %21s %21s\n", "", "", "", "icon against the bar",
                "dots against surround");
    std::printf("%-20s %-8s %-22s %10s %10s %10s %10s\n", "bar", "size", "icon", "strongest",
                "median", "strongest", "median");
    for (const auto& bar : bars) {
        for (const auto& size : sizes) {
            const Figures old =
                measure(onBar(size.drawn, size.shown, bar.colour, before), bar.colour);
            const Figures fresh =
                measure(onBar(size.drawn, size.shown, bar.colour, now), bar.colour);
            char label[32];
            std::snprintf(label, sizeof label, "%d→%d", size.drawn, size.shown);
            const Figures oldDots = dotsOnSurround(size.drawn, size.shown, bar.colour, before);
            const Figures freshDots = dotsOnSurround(size.drawn, size.shown, bar.colour, now);
            std::printf("%-20s %-8s %-22s %10.2f %10.2f %10.2f %10.2f\n", bar.name, label,
                        before.name, old.strongest, old.median, oldDots.strongest, oldDots.median);
            std::printf("%-20s %-8s %-22s %10.2f %10.2f %10.2f %10.2f  (dots x%.1f)\n", "", "",
                        now.name, fresh.strongest, fresh.median, freshDots.strongest,
                        freshDots.median, freshDots.median / oldDots.median);
        }
    }
    std::printf("the dots against their halo: %.2f\n",
                PanelStyle::contrast(now.dots, now.halo.value_or(now.dots)));
    return 0;
}
