// Caption and border colour through the desktop window manager.
#include <dwmapi.h>
#include <windows.h>

#include <QWidget>

#include "ui/theme/title_bar.h"

namespace quay::ui {

void SetWindowFrameColour(QWidget* window, std::uint32_t colorRef) {
    if (!window) return;
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd) return;
    const COLORREF color = colorRef;
    constexpr DWORD kCaptionColor = 35;  // DWMWA_CAPTION_COLOR
    constexpr DWORD kBorderColor = 34;   // DWMWA_BORDER_COLOR
    // Older Windows versions refuse these attributes; the default frame stays then.
    (void)DwmSetWindowAttribute(hwnd, kCaptionColor, &color, sizeof color);
    (void)DwmSetWindowAttribute(hwnd, kBorderColor, &color, sizeof color);
}

}  // namespace quay::ui
