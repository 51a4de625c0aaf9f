#pragma once
// The diagnostic console's chart: draws the lines, grid, labels and readout the console's layer
// hands it, and tells the layer its size and where the pointer is.
#include <QWidget>

#include <functional>

#include "app/console/diagnostic_chart.h"

class DiagnosticChartView : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticChartView(QWidget* parent = nullptr);

    void setPicture(const velsa::app::ChartPicture& picture);
    void setReadout(const velsa::app::ChartReadout& readout);
    const velsa::app::ChartPicture& picture() const { return picture_; }
    const velsa::app::ChartReadout& readout() const { return readout_; }

    std::function<void(const velsa::app::ChartSize&)> onResize;
    std::function<void(int, int)> onMouseMove;
    std::function<void()> onMouseLeave;

    // Draws the chart into a painter (the window's, or an image's for a benchmark).
    void draw(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    velsa::app::ChartPicture picture_;
    velsa::app::ChartReadout readout_;
};
