#pragma once
// The diagnostic console's chart as a child window: draws the lines, grid, labels and readout the
// console's layer hands it with GDI into an off-screen bitmap copied in one BitBlt, and tells the
// layer its size and where the pointer is.
#include <windows.h>

#include <functional>

#include "app/console/diagnostic_chart.h"

namespace velsa::win32 {

class DiagnosticChart {
public:
    // A child of `parent` with this control ID; texts in the font `font` gives (the form's).
    DiagnosticChart(HWND parent, int id, std::function<HFONT()> font);
    ~DiagnosticChart();
    DiagnosticChart(const DiagnosticChart&) = delete;
    DiagnosticChart& operator=(const DiagnosticChart&) = delete;

    HWND handle() const { return window_; }
    void setPicture(const app::ChartPicture& picture);
    void setReadout(const app::ChartReadout& readout);
    const app::ChartPicture& picture() const { return picture_; }
    const app::ChartReadout& readout() const { return readout_; }
    // Tells the owner the size again (after a change of font).
    void resized();

    std::function<void(const app::ChartSize&)> onResize;
    std::function<void(int, int)> onMouseMove;
    std::function<void()> onMouseLeave;
    // Left button pressed and released (the mouse is captured between), and wheel steps at x
    // (positive: away from the user). Unset: ignored.
    std::function<void(int, int)> onMouseDown, onMouseUp;
    std::function<void(int, int)> onWheel;

    // Draws the whole chart into a device context of the window's size.
    void draw(HDC dc, int width, int height) const;
    // The last picture's pixel, as copied onto the window.
    COLORREF pixelAt(int x, int y) const;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void paint(HDC dc);

    HWND window_ = nullptr;
    std::function<HFONT()> font_;
    app::ChartPicture picture_;
    app::ChartReadout readout_;
    bool tracking_ = false;
    int wheelDelta_ = 0;
    HDC bufferDc_ = nullptr;
    HBITMAP buffer_ = nullptr;
    HGDIOBJ bufferOld_ = nullptr;
    int bufferWidth_ = 0, bufferHeight_ = 0;
};

} // namespace velsa::win32
