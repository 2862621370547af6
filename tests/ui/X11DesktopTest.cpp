// What the app reads from a real X server (Xvfb) about its compositor, its tray and its pixels,
// with this test playing the desktop's managers on its own connection.
#include <QProcess>
#include <QStandardPaths>
#include <array>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Upper bound in milliseconds for each wait: Xvfb's display line, the probe's run and the server's
// exit.
constexpr int waitMs = 10000;
// Background of the test's window, which the probe's screen line is expected to show as #336699.
constexpr uint32_t bluePixel = 0x336699;

class X11DesktopReading : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "no Xvfb";
        // -displayfd 1 makes Xvfb pick a free display and print its number on standard output once
        // it accepts clients.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("200x200x24")});
        // Loops until a whole line is in, since the number may arrive in pieces; a server that
        // stays silent fails the set-up.
        while (!server_.canReadLine())
            ASSERT_TRUE(server_.waitForReadyRead(waitMs)) << "Xvfb gave no display";
        display_ = ":" + server_.readLine().trimmed();
        connection_ = xcb_connect(display_.constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // A window of a known colour, for the screen to show.
        window_ = xcb_generate_id(connection_);
        // Values follow the mask bits in ascending order, background pixel then override-redirect;
        // override-redirect keeps any window manager from moving or decorating the window.
        const std::array<uint32_t, 2> values{bluePixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 10, 10, 40, 40,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values.data());
        xcb_map_window(connection_, window_);
        // The round trip makes the server handle the window before the first probe runs.
        sync();
    }
    void TearDown() override {
        if (connection_)
            xcb_disconnect(connection_);
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(waitMs);
        }
    }

    // Interns `name` with a blocking round trip and returns its atom.
    xcb_atom_t atom(const char* name) {
        const auto length = static_cast<uint16_t>(std::strlen(name));
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, length, name), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }
    // The test's window takes `selection`, as a desktop manager announces itself.
    void own(const char* selection) {
        xcb_set_selection_owner(connection_, window_, atom(selection), XCB_CURRENT_TIME);
        sync();
    }
    // The twelve values replace the property on the window that owns the tray selection.
    void setTrayColours(const std::array<uint32_t, 12>& colours) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_,
                            atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                            static_cast<uint32_t>(colours.size()), colours.data());
        sync();
    }
    // xcb only buffers requests; waiting for the input-focus reply means the server has handled
    // everything sent before it.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // What the app reads, as the probe prints it.
    QStringList probe() {
        // EXPECT rather than ASSERT, so a failed run still returns its output for the comparison;
        // DISPLAY points the probe at this Xvfb alone.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
        process.setProcessEnvironment(environment);
        // The point 20,20 lies inside the window, which spans 10 to 50 on both axes.
        process.start(
            QStringLiteral(SKERROW_X11_DESKTOP_PROBE_PATH),
            {QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("8"), QStringLiteral("8")});
        EXPECT_TRUE(process.waitForFinished(waitMs));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed().split(u'\n');
    }

private:
    QProcess server_;
    QByteArray display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

TEST_F(X11DesktopReading, ReadsTheCompositorTheTrayAndTheScreen) {
    // A bare desktop: no compositor, no tray selection owner, and the window's colour on screen.
    EXPECT_EQ(probe(),
              (QStringList{QStringLiteral("compositing 0"), QStringLiteral("foreground none"),
                           QStringLiteral("screen #336699")}));

    // A tray that does not say which colour its icons take.
    own("_NET_SYSTEM_TRAY_S0");
    EXPECT_EQ(probe().at(1), QStringLiteral("foreground none"));

    // Foreground, then error, warning and success, each in 16-bit channels.
    setTrayColours({0xdfdf, 0xe0e0, 0xe1e1, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    // Owning the compositing-manager selection turns the first line to 1; the expected #dfe0e1 is
    // the high byte of each of the channels 0xdfdf, 0xe0e0 and 0xe1e1.
    own("_NET_WM_CM_S0");
    EXPECT_EQ(probe(),
              (QStringList{QStringLiteral("compositing 1"), QStringLiteral("foreground #dfe0e1"),
                           QStringLiteral("screen #336699")}));
}

} // namespace
