#include "ui/qt/main/port_box.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int kGap = 24; // between the names and the descriptions

// Draws the description in a second column, in the muted colour, after the widest name.
class DescriptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int nameWidth = 0;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString description = index.data(PortBox::kDescriptionRole).toString();
        if (description.isEmpty())
            return;
        QRect column = option.rect.adjusted(nameWidth + kGap, 0, -4, 0);
        if (column.width() <= 0)
            return;
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(
            option.palette.color(QPalette::Disabled, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(column, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(description, Qt::ElideRight, column.width()));
        painter->restore();
    }
};

} // namespace

PortBox::PortBox(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new DescriptionDelegate(this));
}

void PortBox::showPopup() {
    if (onPopup)
        onPopup();
    QComboBox::showPopup();
}

std::string PortBox::portText() const {
    return currentText().toStdString();
}

void PortBox::showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                            const std::string& text) {
    // The user's text and choice are not changed by this: no change of port is signalled.
    const QSignalBlocker quiet(this);
    clear();
    const QFontMetrics metrics(view()->font());
    int names = 0, descriptions = 0;
    for (const auto& item : items) {
        const QString name = QString::fromStdString(item.text);
        addItem(name);
        const int row = count() - 1;
        const QString description = QString::fromStdString(item.description);
        if (!description.isEmpty())
            setItemData(row, description, kDescriptionRole);
        if (!item.tooltip.empty())
            setItemData(row, QString::fromStdString(item.tooltip), Qt::ToolTipRole);
        if (!item.present)
            setItemData(row, palette().color(QPalette::Disabled, QPalette::Text), Qt::ForegroundRole);
        names = std::max(names, metrics.horizontalAdvance(name));
        descriptions = std::max(descriptions, metrics.horizontalAdvance(description));
    }
    // Room for the name, a few pixels of the item's margins, and the description column.
    const int nameColumn = names + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    static_cast<DescriptionDelegate*>(itemDelegate())->nameWidth = nameColumn;
    view()->setMinimumWidth(descriptions > 0 ? nameColumn + kGap + descriptions + 16 : 0);
    setCurrentIndex(selected);
    if (selected < 0)
        setEditText(QString::fromStdString(text));
}
