#include "ui/win32/console/diagnostic_chart.h"

#include <algorithm>
#include <map>
#include <vector>

#include "app/core/escaped_error.h"
#include "ui/win32/common/wide_text.h"

namespace velsa::win32 {

namespace {

constexpr wchar_t kClass[] = L"TDiagnosticChart";

COLORREF rgb(app::ChartColour c) {
    return RGB(c.r, c.g, c.b);
}

// Pens made once per paint, one per colour.
class Pens {
public:
    Pens(HDC dc, int width) : dc_(dc), width_(width), old_(::SelectObject(dc, ::GetStockObject(BLACK_PEN))) {}
    ~Pens() {
        ::SelectObject(dc_, old_);
        for (auto& [colour, pen] : pens_)
            ::DeleteObject(pen);
    }
    void use(COLORREF colour) {
        auto& pen = pens_[colour];
        if (!pen)
            pen = ::CreatePen(PS_SOLID, width_, colour);
        ::SelectObject(dc_, pen);
    }

private:
    HDC dc_;
    int width_;
    HGDIOBJ old_;
    std::map<COLORREF, HPEN> pens_;
};

} // namespace

DiagnosticChart::DiagnosticChart(HWND parent, int id, std::function<HFONT()> font) : font_(std::move(font)) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DiagnosticChart::windowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_CROSS);
        wc.lpszClassName = kClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, kClass, L"Chart", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), this);
    HDC screen = ::GetDC(nullptr);
    bufferDc_ = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
}

DiagnosticChart::~DiagnosticChart() {
    if (window_) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (buffer_) {
        ::SelectObject(bufferDc_, bufferOld_);
        ::DeleteObject(buffer_);
    }
    ::DeleteDC(bufferDc_);
}

void DiagnosticChart::setPicture(const app::ChartPicture& picture) {
    picture_ = picture;
    ::InvalidateRect(window_, nullptr, FALSE);
}

void DiagnosticChart::setReadout(const app::ChartReadout& readout) {
    if (!readout.shown && !readout_.shown)
        return;
    readout_ = readout;
    ::InvalidateRect(window_, nullptr, FALSE);
}

void DiagnosticChart::resized() {
    if (!onResize)
        return;
    RECT r;
    ::GetClientRect(window_, &r);
    HDC dc = ::GetDC(window_);
    const HGDIOBJ old = ::SelectObject(dc, font_());
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    onResize(
        {r.right, r.bottom, static_cast<int>(tm.tmHeight), std::max(1, static_cast<int>(tm.tmAveCharWidth))});
}

void DiagnosticChart::draw(HDC dc, int width, int height) const {
    const RECT all{0, 0, width, height};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    const HGDIOBJ oldFont = ::SelectObject(dc, font_());
    ::SetBkMode(dc, TRANSPARENT);
    {
        Pens thin(dc, 1);
        for (const auto& s : picture_.grid) {
            thin.use(rgb(s.colour));
            ::MoveToEx(dc, s.from.x, s.from.y, nullptr);
            ::LineTo(dc, s.to.x, s.to.y);
        }
    }
    {
        // Each colour's stretches in one PolyPolyline: a field broken by gaps is one call still.
        Pens lines(dc, 1);
        std::vector<POINT> points;
        std::vector<DWORD> counts;
        for (std::size_t i = 0; i < picture_.lines.size();) {
            const app::ChartColour colour = picture_.lines[i].colour;
            points.clear();
            counts.clear();
            for (; i < picture_.lines.size() && picture_.lines[i].colour == colour; ++i) {
                const auto& line = picture_.lines[i];
                for (const auto& p : line.points)
                    points.push_back({p.x, p.y});
                counts.push_back(static_cast<DWORD>(line.points.size()));
            }
            lines.use(rgb(colour));
            ::PolyPolyline(dc, points.data(), counts.data(), static_cast<DWORD>(counts.size()));
        }
    }
    for (const auto& label : picture_.labels) {
        const std::wstring text = widen(label.text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        int x = label.at.x, y = label.at.y;
        switch (label.anchor) {
        case app::ChartAnchor::TopLeft:
            break;
        case app::ChartAnchor::TopRight:
            x -= size.cx;
            break;
        case app::ChartAnchor::BottomRight:
            x -= size.cx;
            y -= size.cy;
            break;
        case app::ChartAnchor::TopCentre:
            x -= size.cx / 2;
            break;
        }
        ::SetTextColor(dc, rgb(label.colour));
        ::TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    }

    if (readout_.shown) {
        Pens pens(dc, 1);
        pens.use(rgb(readout_.cursor.colour));
        ::MoveToEx(dc, readout_.cursor.from.x, readout_.cursor.from.y, nullptr);
        ::LineTo(dc, readout_.cursor.to.x, readout_.cursor.to.y);
        const HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
        pens.use(RGB(255, 255, 255));
        for (std::size_t i = 0; i < readout_.dots.size(); ++i) {
            ::SetDCBrushColor(dc, rgb(readout_.dotColours[i]));
            const auto& d = readout_.dots[i];
            ::Ellipse(dc, d.x - 4, d.y - 4, d.x + 5, d.y + 5);
        }
        std::vector<std::wstring> texts;
        int boxWidth = 0, lineHeight = 0;
        for (const auto& line : readout_.lines) {
            texts.push_back(widen(line.text));
            SIZE size{};
            ::GetTextExtentPoint32W(dc, texts.back().c_str(), static_cast<int>(texts.back().size()), &size);
            boxWidth = std::max(boxWidth, static_cast<int>(size.cx));
            lineHeight = std::max(lineHeight, static_cast<int>(size.cy));
        }
        const int pad = 4;
        boxWidth += 2 * pad;
        const int boxHeight = static_cast<int>(texts.size()) * lineHeight + 2 * pad;
        const int x = readout_.toLeft ? readout_.boxAt.x - boxWidth : readout_.boxAt.x;
        pens.use(RGB(160, 160, 160));
        ::SetDCBrushColor(dc, RGB(255, 255, 240));
        ::Rectangle(dc, x, readout_.boxAt.y, x + boxWidth, readout_.boxAt.y + boxHeight);
        int y = readout_.boxAt.y + pad;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ::SetTextColor(dc, rgb(readout_.lines[i].colour));
            ::TextOutW(dc, x + pad, y, texts[i].c_str(), static_cast<int>(texts[i].size()));
            y += lineHeight;
        }
        ::SelectObject(dc, oldBrush);
    }
    ::SelectObject(dc, oldFont);
}

COLORREF DiagnosticChart::pixelAt(int x, int y) const {
    if (!buffer_ || x < 0 || y < 0 || x >= bufferWidth_ || y >= bufferHeight_)
        return CLR_INVALID;
    return ::GetPixel(bufferDc_, x, y);
}

void DiagnosticChart::paint(HDC dc) {
    RECT r;
    ::GetClientRect(window_, &r);
    if (r.right <= 0 || r.bottom <= 0)
        return;
    if (!buffer_ || bufferWidth_ != r.right || bufferHeight_ != r.bottom) {
        if (buffer_) {
            ::SelectObject(bufferDc_, bufferOld_);
            ::DeleteObject(buffer_);
        }
        buffer_ = ::CreateCompatibleBitmap(dc, r.right, r.bottom);
        bufferOld_ = ::SelectObject(bufferDc_, buffer_);
        bufferWidth_ = r.right;
        bufferHeight_ = r.bottom;
    }
    draw(bufferDc_, r.right, r.bottom);
    ::BitBlt(dc, 0, 0, r.right, r.bottom, bufferDc_, 0, 0, SRCCOPY);
}

LRESULT CALLBACK DiagnosticChart::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<DiagnosticChart*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<DiagnosticChart*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, w, l);
    LRESULT result = 0;
    app::runGuarded([&] { result = self->handle(message, w, l); });
    return result;
}

LRESULT DiagnosticChart::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window_, &ps);
        paint(dc);
        ::EndPaint(window_, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return TRUE; // painted whole by WM_PAINT
    case WM_SIZE:
        resized();
        return 0;
    case WM_MOUSEMOVE:
        if (!tracking_) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
            tracking_ = ::TrackMouseEvent(&track) != 0;
        }
        if (onMouseMove)
            onMouseMove(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
        return 0;
    case WM_LBUTTONDOWN:
        if (onMouseDown) {
            ::SetCapture(window_);
            onMouseDown(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
        }
        return 0;
    case WM_LBUTTONUP:
        if (::GetCapture() == window_)
            ::ReleaseCapture();
        if (onMouseUp)
            onMouseUp(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
        return 0;
    case WM_MOUSEWHEEL: {
        if (!onWheel)
            return ::DefWindowProcW(window_, message, w, l);
        // A notch is WHEEL_DELTA; a touchpad sends less at a time. The point is on the screen.
        wheelDelta_ += GET_WHEEL_DELTA_WPARAM(w);
        const int steps = wheelDelta_ / WHEEL_DELTA;
        wheelDelta_ -= steps * WHEEL_DELTA;
        POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ::ScreenToClient(window_, &at);
        if (steps != 0)
            onWheel(at.x, steps);
        return 0;
    }
    case WM_MOUSELEAVE:
        tracking_ = false;
        if (onMouseLeave)
            onMouseLeave();
        return 0;
    default:
        return ::DefWindowProcW(window_, message, w, l);
    }
}

} // namespace velsa::win32
