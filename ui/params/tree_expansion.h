#pragma once
// Which branches of the editor's tree are open. The tree expands automatically: the selected node's
// branch is open and every other branch is shut. No toolkit here: a view only applies the answer.
#include <vector>

namespace velsa::ui {

// A node by its place: its position among its siblings at each level, from the top level down.
// Empty: no node.
using TreePath = std::vector<int>;

// Whether the branch node at `branch` is open while `selected` is the selected node (empty: none).
// It is when it is the selected node itself or lies above it; a branch below the selected node, or
// beside it, is shut.
bool isOpenBranch(const TreePath& branch, const TreePath& selected);

} // namespace velsa::ui
