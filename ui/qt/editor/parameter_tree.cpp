#include "ui/qt/editor/parameter_tree.h"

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

ParameterTree::ParameterTree(QWidget* parent) : QTreeWidget(parent), veto_(new VetoSelectionModel(this)) {
    QItemSelectionModel* old = selectionModel();
    setSelectionModel(veto_);
    delete old;
    // The tree's own signal went with the model it replaced.
    connect(veto_, &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    // The selected branch is opened by the editor already: a double click would only shut it again.
    setExpandsOnDoubleClick(false);
}

void ParameterTree::setChanging(Changing changing) {
    veto_->setChanging(std::move(changing));
}

} // namespace velsa::ui
