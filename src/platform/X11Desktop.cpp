/*
 * Queries the X server through Qt's own xcb connection: whether a compositing manager runs, the
 * foreground colour a system tray advertises, and the pixels of a screen area. Each entry point
 * finds the connection and screen with x11(), then interns atoms and reads selection owners
 * through the helpers. Every xcb reply is freed by the Reply wrapper. Each function returns
 * nullopt or false when Qt is not on X11 or a query fails.
 */
#include "platform/X11Desktop.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// _NET_SYSTEM_TRAY_COLORS: foreground, error, warning and success, each as red, green and blue
// of 16 bits in a 32-bit cardinal.
constexpr uint32_t trayColorsLength = 12;
// Screen capture handles only formats that store a pixel in 32 bits.
constexpr uint8_t directColourBits = 32;

// xcb replies are allocated with malloc, so they are released with free.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}

struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
};

// Qt's own connection to the X server, and the screen the display names.
std::optional<Connection> x11() {
    const auto* app =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection())
        return std::nullopt;
    Connection c;
    c.connection = app->connection();
    char* host = nullptr;
    int display = 0;
    // With a null name the display comes from the DISPLAY environment variable; if it cannot be
    // parsed, screen 0 is used.
    if (xcb_parse_display(nullptr, &host, &display, &c.screenNumber) == 0)
        c.screenNumber = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.connection));
    // Walks the setup's screen list to the index the display named; a number past the end leaves
    // screen null.
    for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == c.screenNumber)
            c.screen = it.data;
    }
    if (!c.screen)
        return std::nullopt;
    return c;
}

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    // only_if_exists is 1, so an atom nobody has created yet comes back as XCB_ATOM_NONE rather
    // than being made.
    const auto answer = reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t selectionOwner(const Connection& c, const char* prefix) {
    // Per-screen selection names end in the screen number: prefix _NET_WM_CM_S on screen 0 becomes
    // _NET_WM_CM_S0.
    const xcb_atom_t selection =
        atom(c.connection, QByteArray(prefix) + QByteArray::number(c.screenNumber));
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    const auto owner = reply(xcb_get_selection_owner_reply(
        c.connection, xcb_get_selection_owner(c.connection, selection), nullptr));
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
}

uint8_t bitsPerPixel(const xcb_setup_t* setup, uint8_t depth) {
    xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    return 0;
}

const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
    for (; depths.rem > 0; xcb_depth_next(&depths)) {
        xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
        for (; visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
        }
    }
    return nullptr;
}

// One channel of a direct-colour pixel, scaled to 8 bits.
int channel(uint32_t pixel, uint32_t mask) {
    // A zero mask would make the shift loop below run forever, so it yields 0.
    if (mask == 0)
        return 0;
    // The shift is the mask's lowest set bit. Example: mask 0x3FF00000 gives shift 20 and max
    // 1023, so a channel value of 1023 becomes 255 and 512 becomes 127.
    int shift = 0;
    while (((mask >> shift) & 1U) == 0)
        ++shift;
    const uint32_t max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255U / max);
}

} // namespace

namespace X11Desktop {

bool compositing() {
    const std::optional<Connection> c = x11();
    return c && selectionOwner(*c, "_NET_WM_CM_S") != XCB_WINDOW_NONE;
}

std::optional<QColor> trayForeground() {
    const std::optional<Connection> c = x11();
    if (!c)
        return std::nullopt;
    const xcb_window_t tray = selectionOwner(*c, "_NET_SYSTEM_TRAY_S");
    const xcb_atom_t colors = atom(c->connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_COLORS"));
    if (tray == XCB_WINDOW_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    // Asks for up to 12 cardinals; only the first three, the foreground, are needed, so 12 bytes
    // of format 32 suffice.
    const auto property = reply(xcb_get_property_reply(
        c->connection,
        xcb_get_property(c->connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, trayColorsLength),
        nullptr));
    if (!property || property->format != 32 ||
        xcb_get_property_value_length(property.get()) < 3 * 4)
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    // Each value holds a 16-bit channel, so it is narrowed to quint16 for the 64-bit colour.
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

std::optional<QImage> screenImage(const QRect& area) {
    const std::optional<Connection> c = x11();
    if (!c || area.isEmpty())
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c->connection);
    const xcb_visualtype_t* visual = rootVisual(c->screen);
    // Only a TrueColor root visual at 32 bits per pixel is decoded, since the loop below reads
    // four bytes per pixel and splits them by the visual's masks.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        bitsPerPixel(setup, c->screen->root_depth) != directColourBits)
        return std::nullopt;
    const auto answer = reply(xcb_get_image_reply(
        c->connection,
        xcb_get_image(c->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, c->screen->root,
                      static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                      static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()),
                      ~0U),
        nullptr));
    const auto pixels = static_cast<qsizetype>(area.width()) * area.height();
    // The reply must hold width × height × 4 bytes; a 10 × 5 area needs 200.
    if (!answer || xcb_get_image_data_length(answer.get()) < pixels * 4)
        return std::nullopt;
    const uint8_t* data = xcb_get_image_data(answer.get());
    // The server's byte order decides how the four bytes are assembled into one pixel before the
    // masks apply.
    const bool mostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const uint8_t* b = data + (static_cast<qsizetype>(y) * area.width() + x) * 4;
            const uint32_t pixel =
                mostSignificantFirst
                    ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]
                    : (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) |
                          b[0];
            image.setPixel(x, y,
                           qRgb(channel(pixel, visual->red_mask),
                                channel(pixel, visual->green_mask),
                                channel(pixel, visual->blue_mask)));
        }
    }
    return image;
}

} // namespace X11Desktop
