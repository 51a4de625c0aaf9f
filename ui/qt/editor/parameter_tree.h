#pragma once
// A tree whose change of selection can be refused before it happens: the old node stays selected
// and current, and the new one is never painted as selected.
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <functional>

namespace velsa::ui {

class ParameterTree : public QTreeWidget {
public:
    // Called before the selection moves to `node` (nullptr: to nothing); false keeps the old node.
    using Changing = std::function<bool(QTreeWidgetItem* node)>;

    explicit ParameterTree(QWidget* parent = nullptr);

    void setChanging(Changing changing);

private:
    class VetoSelectionModel;
    VetoSelectionModel* veto_;
};

} // namespace velsa::ui
