#pragma once
// A tree whose change of selection can be refused before it happens: the old node stays selected
// and current, and the new one is never painted as selected. It expands automatically: the node that
// becomes selected opens its branch and the branches that no longer hold the selection shut.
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

    // Off, the branches stay as they are when the selection moves (a filter keeps its matches open).
    // Turned on again, the selected node's branch is open and every other one shut at once.
    void setAutoExpand(bool on);
    bool autoExpand() const { return autoExpand_; }

private:
    class VetoSelectionModel;
    void expandSelectedBranch();

    VetoSelectionModel* veto_;
    bool autoExpand_ = true;
};

} // namespace velsa::ui
