#pragma once
// Frame placement and the progress window every program opens.
#include <string_view>

#include "platform/context.hpp"

namespace toolkit {

// Places the frame window (left 25, top 25, height 600, width 900); always true.
bool INITIALSETTINGS(platform::Context& ctx);
// Opens a text child window on the unit with the title, placed at (5, 5), grown by `grow`
// cells in height and width, font scaled by 1.25, colours 7 (background) and 0 (text),
// and cleared.
void MAKESMALLWINDOW(platform::Context& ctx, int unit, std::string_view title, int grow);

}  // namespace toolkit
