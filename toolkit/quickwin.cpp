#include "toolkit/quickwin.hpp"

#include "platform/console.hpp"
#include "platform/units.hpp"

namespace toolkit {

namespace {
constexpr float kFontScale = 1.25f;
constexpr int kBackgroundColor = 7;
constexpr int kTextColor = 0;
}  // namespace

bool INITIALSETTINGS(platform::Context& ctx) {
    platform::Placement frame;
    frame.left = 25;
    frame.top = 25;
    frame.height = 600;
    frame.width = 900;
    // The platform records the request; its answer is not needed.
    ctx.console.set_frame_placement(frame);
    return true;
}

void MAKESMALLWINDOW(platform::Context& ctx, int unit, std::string_view title, int grow) {
    ctx.units.open_window(unit, title);

    // Refused requests are ignored: the window keeps what the platform gave it.
    platform::Placement p;
    ctx.console.get_window_placement(unit, p);
    p.left = 5;
    p.top = 5;
    p.height += grow;
    p.width += grow;
    ctx.console.set_window_placement(unit, p);

    platform::WindowConfig c;
    ctx.console.get_window_config(unit, c);
    c.pixel_width = -1;
    c.pixel_height = -1;
    c.text_cols = -1;
    c.text_rows = -1;
    c.colors = -1;
    c.font_size = static_cast<int>(static_cast<float>(c.font_size) * kFontScale);
    ctx.console.set_window_config(unit, c);

    ctx.console.set_background(kBackgroundColor);
    ctx.console.set_text_color(kTextColor);
    ctx.console.clear_active();
}

}  // namespace toolkit
