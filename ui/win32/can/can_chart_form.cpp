/*
 * Win32 window for a CAN chart. It creates five buttons, a note label, a checkbox list view of
 * signals and a DiagnosticChart surface, then builds app::CanChart with itself as the view.
 * Surface events (resize, mouse, wheel) reach CanChart through lambdas, button clicks through
 * onCommand and check-box toggles through WM_NOTIFY. CanChart answers through setCaption, enable,
 * showSignals, showChart and showReadout. Closing it or pressing Escape only hides it.
 */
#include "ui/win32/can/can_chart_form.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/form_dialog.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::CanChartControl;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 1000;
constexpr int kClientHeight = 560;
constexpr int kListWidth = 270;
constexpr int kTop = 40;

} // namespace

TCanChartForm::TCanChartForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker) {
    create(L"TCanChartForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    // Created without captions; their texts come later through setCaption.
    for (const int id : {IDC_ChartBitsButton, IDC_ChartZoomInButton, IDC_ChartZoomOutButton,
                         IDC_ChartWholeButton, IDC_ChartExportButton})
        addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, id);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_ChartNoteLabel);
    HWND list = addControl(WC_LISTVIEWW, "",
                           LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                           IDC_ChartSignalList, WS_EX_CLIENTEDGE);
    signals_.attach(list);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Two headerless columns, 170 and 76 px before scaling, for each signal's name and value.
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW c{};
        c.mask = LVCF_WIDTH;
        c.cx = scale(column == 0 ? 170 : 76);
        ListView_InsertColumn(list, column, &c);
    }
    // The surface asks the form for its font through this callback whenever it needs it.
    view_ = std::make_unique<velsa::win32::DiagnosticChart>(handle(), IDC_Chart, [this] { return font(); });
    ::SendMessageW(view_->handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    // Controls get their sizes before CanChart, which receives this form as its view, is made.
    relayout();
    chart_ = std::make_unique<velsa::app::CanChart>(*this, hacker, ui);
    auto& c = *chart_;
    // The callbacks hold a reference to the object owned by chart_.
    view_->onResize = [&c](const velsa::app::ChartSize& size) { c.ChartResize(size); };
    view_->onMouseMove = [&c](int x, int y) { c.ChartMouseMove(x, y); };
    view_->onMouseLeave = [&c] { c.ChartMouseLeave(); };
    view_->onMouseDown = [&c](int x, int y) { c.ChartMouseDown(x, y); };
    view_->onMouseUp = [&c](int x, int y) { c.ChartMouseUp(x, y); };
    view_->onWheel = [&c](int x, int steps) { c.ChartWheel(x, steps); };
    // Called after the callbacks are set, so the first onResize reaches CanChart with the starting
    // size.
    view_->resized();
}

// chart_ goes before view_.
TCanChartForm::~TCanChartForm() {
    chart_.reset();
    view_.reset();
}

// A value outside the enum maps to 0.
int TCanChartForm::controlId(CanChartControl c) {
    switch (c) {
    case CanChartControl::SignalList:
        return IDC_ChartSignalList;
    case CanChartControl::BitsButton:
        return IDC_ChartBitsButton;
    case CanChartControl::ZoomInButton:
        return IDC_ChartZoomInButton;
    case CanChartControl::ZoomOutButton:
        return IDC_ChartZoomOutButton;
    case CanChartControl::WholeButton:
        return IDC_ChartWholeButton;
    case CanChartControl::ExportButton:
        return IDC_ChartExportButton;
    case CanChartControl::NoteLabel:
        return IDC_ChartNoteLabel;
    case CanChartControl::Chart:
        return IDC_Chart;
    }
    return 0;
}

// Before scaling, the buttons sit from x=8 with widths 80, 80, 80, 80, 100 and gaps of 6, leaving
// x=458. The note then starts at 464. The list and the chart share the height below kTop, at least
// 40. The chart starts at x=284; in a 1000-wide client it is 708 wide.
void TCanChartForm::layout(int width, int height) {
    const auto s = [this](int px) { return scale(px); };
    int x = s(8);
    for (const auto& [id, w] : {std::pair{IDC_ChartBitsButton, 80}, std::pair{IDC_ChartZoomInButton, 80},
                                std::pair{IDC_ChartZoomOutButton, 80}, std::pair{IDC_ChartWholeButton, 80},
                                std::pair{IDC_ChartExportButton, 100}}) {
        place(id, x, s(8), s(w), s(25));
        x += s(w + 6);
    }
    place(IDC_ChartNoteLabel, x + s(6), s(6), std::max(s(40), width - x - s(14)), s(30));
    const int panelHeight = std::max(s(40), height - s(kTop + 8));
    place(IDC_ChartSignalList, s(8), s(kTop), s(kListWidth), panelHeight);
    const int chartX = s(8 + kListWidth + 6);
    place(IDC_Chart, chartX, s(kTop), std::max(s(40), width - chartX - s(8)), panelHeight);
}

void TCanChartForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TCanChartForm::setCaption(CanChartControl c, const std::string& text) {
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

void TCanChartForm::enable(CanChartControl c, bool enabled) {
    ::EnableWindow(control(controlId(c)), enabled ? TRUE : FALSE);
}

void TCanChartForm::showSignals(const std::vector<velsa::app::CanChartRow>& rows) {
    std::vector<velsa::win32::TickListRow> shown;
    shown.reserve(rows.size());
    for (const auto& r : rows)
        shown.push_back({r.name, r.value, r.checked, RGB(r.colour.r, r.colour.g, r.colour.b)});
    signals_.show(shown);
}

void TCanChartForm::showChart(const velsa::app::ChartPicture& picture) {
    view_->setPicture(picture);
}

void TCanChartForm::showReadout(const velsa::app::ChartReadout& readout) {
    view_->setReadout(readout);
}

bool TCanChartForm::askForm(velsa::app::FormRequest& form) {
    return velsa::win32::showFormDialog(handle(), form);
}

LRESULT TCanChartForm::onNotify(const NMHDR& header) {
    // Notifications from any other control are answered with 0.
    if (header.idFrom != IDC_ChartSignalList)
        return 0;
    // Each signal's name and value in its line's colour.
    return signals_.notify(header,
                           [this](std::size_t row, bool checked) { chart_->SignalListClick(row, checked); });
}

LRESULT TCanChartForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NOTIFY)
        return onNotify(*reinterpret_cast<const NMHDR*>(l));
    return Form::handleMessage(message, w, l);
}

void TCanChartForm::onDpiChanged() {
    // view_ is empty until the constructor makes it, so an earlier DPI change is skipped.
    if (view_)
        view_->resized();
}

bool TCanChartForm::closeQuery() {
    ::ShowWindow(handle(), SW_HIDE);
    return false;
}

void TCanChartForm::onCommand(int id, int code, HWND) {
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case IDC_ChartBitsButton:
        chart_->BitsButtonClick();
        return;
    case IDC_ChartZoomInButton:
        chart_->ZoomInButtonClick();
        return;
    case IDC_ChartZoomOutButton:
        chart_->ZoomOutButtonClick();
        return;
    case IDC_ChartWholeButton:
        chart_->WholeButtonClick();
        return;
    case IDC_ChartExportButton:
        chart_->ExportButtonClick();
        return;
    case IDCANCEL:
        ::ShowWindow(handle(), SW_HIDE); // Escape hides it, as closing does
        return;
    default:
        return;
    }
}
