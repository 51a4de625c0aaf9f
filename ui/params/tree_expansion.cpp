/*
 * A branch is open when its path is a non-empty prefix of the selected path.
 */
#include "ui/params/tree_expansion.h"

#include <algorithm>

namespace velsa::ui {

bool isOpenBranch(const TreePath& branch, const TreePath& selected) {
    return !branch.empty() && branch.size() <= selected.size() &&
           std::equal(branch.begin(), branch.end(), selected.begin());
}

} // namespace velsa::ui
