#pragma once
// The chart of the console's fields in the view's coordinates: the lines, grid and labels to draw
// and, under the mouse pointer, the time and values there. The views draw what they are handed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/console/diagnostic_history.h"

namespace velsa::app {

struct ChartColour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const ChartColour&) const = default;
};

struct ChartPoint {
    int x = 0, y = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartSegment {
    ChartPoint from, to;
    ChartColour colour;
};

// Where a label's text goes from its point.
enum class ChartAnchor { TopLeft, TopRight, BottomRight, TopCentre };

struct ChartLabel {
    ChartPoint at;
    ChartAnchor anchor = ChartAnchor::TopLeft;
    ChartColour colour;
    std::string text; // UTF-8
};

// One unbroken stretch of a field's line.
struct ChartPolyline {
    ChartColour colour;
    std::vector<ChartPoint> points;
};

struct ChartPicture {
    int width = 0, height = 0;
    ChartPoint plotTopLeft, plotBottomRight; // the plot's frame
    std::vector<ChartSegment> grid;          // frame and grid, drawn first
    std::vector<ChartPolyline> lines;
    std::vector<ChartLabel> labels;
};

// The time and values under the pointer: a cursor line, a dot on each value and a box of lines of
// text beside the pointer (to its left when toLeft), one text line per entry.
struct ChartReadout {
    bool shown = false;
    ChartSegment cursor;
    std::vector<ChartPoint> dots;
    std::vector<ChartColour> dotColours;
    ChartPoint boxAt; // the box's top corner nearest the pointer
    bool toLeft = false;
    std::vector<ChartLabel> lines; // at and anchor unused: stacked in order
};

struct ChartSize {
    int width = 0, height = 0;
    int textHeight = 13; // the view's line height in pixels
    int charWidth = 7;   // an average character's width in pixels
};

// A field's colour, by its place in the field list.
ChartColour fieldColour(std::size_t field);

// The ticked fields' lines over the rangeMs that ends at the latest poll.
ChartPicture chartPicture(const DiagnosticHistory& history, const std::vector<std::size_t>& ticked,
                          std::int64_t rangeMs, const ChartSize& size);
// What is under the pointer at (x, y) of that picture; not shown when no poll is near.
ChartReadout chartReadout(const DiagnosticHistory& history, const std::vector<std::size_t>& ticked,
                          std::int64_t rangeMs, const ChartSize& size, ChartPoint pointer);

// A value as the list and the readout show it: "12.45 V", "—" for none.
std::string valueText(const std::optional<double>& value, const std::string& unitUtf8);
// Local time of day "14:03:05", with ".120" when withMs.
std::string clockText(std::int64_t unixMs, bool withMs);

} // namespace velsa::app
