#include "ui/params/parameter_tree.h"

#include "ui/params/tree_expansion.h"

namespace velsa::ui {

// Every move of the current index and every selection of another node passes through here, whether
// it comes from the mouse, the keyboard or the program.
class ParameterTree::VetoSelectionModel : public QItemSelectionModel {
public:
    VetoSelectionModel(ParameterTree* tree) : QItemSelectionModel(tree->model(), tree), tree_(tree) {}

    void setChanging(Changing changing) { changing_ = std::move(changing); }

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        if (index != currentIndex() && !allowMove(index))
            return;
        moving_ = index;
        QItemSelectionModel::setCurrentIndex(index, command);
        moving_ = QPersistentModelIndex();
    }

    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, SelectionFlags command) override {
        if (command & (Select | Toggle)) {
            for (const QModelIndex& index : selection.indexes()) {
                if (index == currentIndex() || index == moving_)
                    continue;
                // The view selects the node it just failed to make current: refuse it quietly
                // instead of asking a second time.
                if (index == refused_ || !allowMove(index))
                    return;
            }
        }
        QItemSelectionModel::select(selection, command);
    }

private:
    bool allowMove(const QModelIndex& index) {
        if (!changing_ || !index.isValid())
            return true;
        const QPersistentModelIndex target(index);
        const bool allowed = changing_(tree_->itemFromIndex(index));
        refused_ = allowed ? QPersistentModelIndex() : target;
        return allowed;
    }

    ParameterTree* tree_;
    Changing changing_;
    QPersistentModelIndex moving_;
    QPersistentModelIndex refused_;
};

namespace {

TreePath pathOf(QTreeWidgetItem* node) {
    TreePath path;
    for (; node; node = node->parent()) {
        QTreeWidgetItem* parent = node->parent();
        path.insert(path.begin(),
                    parent ? parent->indexOfChild(node) : node->treeWidget()->indexOfTopLevelItem(node));
    }
    return path;
}

void setBranches(QTreeWidgetItem* parent, TreePath& at, const TreePath& selected) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* node = parent->child(i);
        if (node->childCount() == 0)
            continue;
        at.push_back(i);
        node->setExpanded(isOpenBranch(at, selected));
        setBranches(node, at, selected);
        at.pop_back();
    }
}

} // namespace

ParameterTree::ParameterTree(QWidget* parent) : QTreeWidget(parent), veto_(new VetoSelectionModel(this)) {
    QItemSelectionModel* old = selectionModel();
    setSelectionModel(veto_);
    delete old;
    // The tree's own signal went with the model it replaced.
    connect(veto_, &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    // Selection, not the current node: a node that only became current when the tree took the focus
    // opens nothing. A refused move changes no selection, so it opens and shuts nothing either.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (autoExpand_)
            expandSelectedBranch();
    });
    // The selected branch is open already: a double click would only toggle it shut again.
    setExpandsOnDoubleClick(false);
}

void ParameterTree::setChanging(Changing changing) {
    veto_->setChanging(std::move(changing));
}

void ParameterTree::setAutoExpand(bool on) {
    if (on == autoExpand_)
        return;
    autoExpand_ = on;
    if (on)
        expandSelectedBranch();
}

void ParameterTree::expandSelectedBranch() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* node = selected.isEmpty() ? nullptr : selected.first();
    TreePath at;
    setBranches(invisibleRootItem(), at, pathOf(node));
    // A branch shut above the node moves it up, perhaps out of sight.
    if (node)
        scrollToItem(node);
}

} // namespace velsa::ui
