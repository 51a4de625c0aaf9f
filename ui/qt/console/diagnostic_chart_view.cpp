#include "ui/qt/console/diagnostic_chart_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

using namespace velsa::app;

namespace {

QColor colour(ChartColour c) {
    return QColor(c.r, c.g, c.b);
}

QPoint point(ChartPoint p) {
    return QPoint(p.x, p.y);
}

} // namespace

DiagnosticChartView::DiagnosticChartView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DiagnosticChartView::setPicture(const ChartPicture& picture) {
    picture_ = picture;
    update();
}

void DiagnosticChartView::setReadout(const ChartReadout& readout) {
    if (!readout.shown && !readout_.shown)
        return;
    readout_ = readout;
    update();
}

void DiagnosticChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter);
}

void DiagnosticChartView::draw(QPainter& painter) const {
    painter.fillRect(QRect(0, 0, width(), height()), Qt::white);
    for (const auto& s : picture_.grid) {
        painter.setPen(colour(s.colour));
        painter.drawLine(point(s.from), point(s.to));
    }
    // Two pixels wide without antialiasing: an antialiased line costs the raster engine ten times as much.
    QPolygon polygon;
    for (const auto& line : picture_.lines) {
        painter.setPen(QPen(colour(line.colour), 1));
        polygon.resize(static_cast<int>(line.points.size()));
        for (std::size_t i = 0; i < line.points.size(); ++i)
            polygon.setPoint(static_cast<int>(i), line.points[i].x, line.points[i].y);
        painter.drawPolyline(polygon);
    }

    const QFontMetrics metrics = painter.fontMetrics();
    for (const auto& label : picture_.labels) {
        const QString text = QString::fromStdString(label.text);
        const int w = metrics.horizontalAdvance(text);
        const int h = metrics.height();
        int x = label.at.x, y = label.at.y;
        switch (label.anchor) {
        case ChartAnchor::TopLeft:
            break;
        case ChartAnchor::TopRight:
            x -= w;
            break;
        case ChartAnchor::BottomRight:
            x -= w;
            y -= h;
            break;
        case ChartAnchor::TopCentre:
            x -= w / 2;
            break;
        }
        painter.setPen(colour(label.colour));
        painter.drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignTop, text);
    }

    if (!readout_.shown)
        return;
    painter.setPen(colour(readout_.cursor.colour));
    painter.drawLine(point(readout_.cursor.from), point(readout_.cursor.to));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < readout_.dots.size(); ++i) {
        painter.setPen(Qt::white);
        painter.setBrush(colour(readout_.dotColours[i]));
        painter.drawEllipse(point(readout_.dots[i]), 3, 3);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    int boxWidth = 0;
    for (const auto& line : readout_.lines)
        boxWidth = std::max(boxWidth, metrics.horizontalAdvance(QString::fromStdString(line.text)));
    const int pad = 4;
    const int lineHeight = metrics.height();
    boxWidth += 2 * pad;
    const int boxHeight = static_cast<int>(readout_.lines.size()) * lineHeight + 2 * pad;
    const int x = readout_.toLeft ? readout_.boxAt.x - boxWidth : readout_.boxAt.x;
    const QRect box(x, readout_.boxAt.y, boxWidth, boxHeight);
    painter.setPen(QColor(160, 160, 160));
    painter.setBrush(QColor(255, 255, 240));
    painter.drawRect(box);
    int y = box.top() + pad;
    for (const auto& line : readout_.lines) {
        painter.setPen(colour(line.colour));
        painter.drawText(QRect(box.left() + pad, y, boxWidth, lineHeight), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(line.text));
        y += lineHeight;
    }
}

void DiagnosticChartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (onResize)
        onResize({width(), height(), fontMetrics().height(), std::max(1, fontMetrics().averageCharWidth())});
}

void DiagnosticChartView::mouseMoveEvent(QMouseEvent* event) {
    if (onMouseMove)
        onMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void DiagnosticChartView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (onMouseLeave)
        onMouseLeave();
}
