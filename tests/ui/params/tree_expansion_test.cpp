#include "ui/params/tree_expansion.h"

#include <gtest/gtest.h>

namespace velsa::testing {
namespace {

using ui::TreePath;

struct BranchCase {
    const char* name;
    TreePath branch;
    TreePath selected;
    bool open;
};

class OpenBranches : public ::testing::TestWithParam<BranchCase> {};

TEST_P(OpenBranches, OnlyTheSelectedNodesBranchIsOpen) {
    EXPECT_EQ(ui::isOpenBranch(GetParam().branch, GetParam().selected), GetParam().open);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenBranches,
    ::testing::Values(
        // Nothing selected: every branch shut.
        BranchCase{"NothingSelected", {0}, {}, false},
        // A group selected opens itself, and only itself.
        BranchCase{"SelectedGroup", {2}, {2}, true}, BranchCase{"OtherGroup", {1}, {2}, false},
        // A parameter selected keeps its group open, and no other.
        BranchCase{"GroupOfTheParameter", {2}, {2, 5}, true},
        BranchCase{"GroupBesideTheParameter", {3}, {2, 5}, false},
        // Deeper trees: the whole line above the node is open, nothing below it or beside it.
        BranchCase{"GrandParent", {1}, {1, 0, 4}, true}, BranchCase{"Parent", {1, 0}, {1, 0, 4}, true},
        BranchCase{"Uncle", {1, 1}, {1, 0, 4}, false}, BranchCase{"BelowTheSelected", {1, 0}, {1}, false},
        // The same position under another parent is another branch.
        BranchCase{"SamePositionElsewhere", {0, 0}, {1, 0, 4}, false},
        // No node is no branch.
        BranchCase{"NoBranch", {}, {0}, false}),
    [](const ::testing::TestParamInfo<BranchCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace velsa::testing
