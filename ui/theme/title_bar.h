// The window manager's caption and border colour of a top-level window, where the
// platform has one (Windows 11 and later); elsewhere nothing happens.
#pragma once

#include <cstdint>

class QWidget;

namespace quay::ui {

// `colorRef` is 0x00BBGGRR. The window manager's answer is ignored.
void SetWindowFrameColour(QWidget* window, std::uint32_t colorRef);

}  // namespace quay::ui
