// X11 and Wayland window managers draw their own decorations: nothing to ask for.
#include "ui/theme/title_bar.h"

namespace quay::ui {

void SetWindowFrameColour(QWidget*, std::uint32_t) {}

}  // namespace quay::ui
