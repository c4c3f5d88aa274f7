// Search over lists: matching, ordering by count, filtering and restoring a container.
#include <gtest/gtest.h>

#include "ui/layout/flex.hpp"
#include "ui/search.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace fx = qv::ui::layout::flex;
namespace search = qv::ui::search;

// A stand-in label: its text and highlights, a fixed size.
class label : public fixed_element {
public:
    // The inner size of 10 by 10 becomes 26 high with 8 of padding on each side, which the height
    // checks below rely on.
    explicit label(std::string t) : fixed_element(10, 10), text(std::move(t)) {}
    const std::string* raw_text() const override { return &text; }
    // Gives the search a place to write match ranges, so the tests can read them from marks.
    std::vector<std::pair<std::size_t, std::size_t>>* highlights() override { return &marks; }
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> marks;
};

std::shared_ptr<label> lab(const std::string& t) { return el::create<label>(t); }

class Search : public UiTest {};

TEST_F(Search, MatchCountsWithoutOverlapAndCaseForAsciiOnly) {
    auto l = lab("ABABAB");
    EXPECT_EQ(search::match(*l, "ab"), 3u);
    // Ranges count from one and include both ends.
    EXPECT_EQ(l->marks, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {3, 4}, {5, 6}}));
    auto a = lab("aaaaa");
    // Matches start at characters 1 and 3 and the fifth is left over. Counting overlaps would give
    // 4.
    EXPECT_EQ(search::match(*a, "aa"), 2u);
    auto u = lab("\xC3\xA9t\xC3\xA9");  // "été": é is not folded
    // The pattern is the capital É, which must not match é because only ASCII letters are folded.
    EXPECT_EQ(search::match(*u, "\xC3\x89"), 0u);
    EXPECT_EQ(search::match(*u, "T"), 1u);
    auto plain = lab("a.b");
    // The dot is taken literally; as a wildcard it would match all three characters.
    EXPECT_EQ(search::match(*plain, "."), 1u);
    // A row counts all its labels.
    auto row = fx::create({lab("name"), lab("author name")});
    EXPECT_EQ(search::match(*row, "name"), 2u);
}

TEST_F(Search, FindGroupsByCountInTheirFirstOrder) {
    auto A = lab("x"), B = lab("xx"), C = lab("x"), D = lab("xxx"), E = lab("xx"), none = lab("y");
    // Counts are 1, 2, 0, 1, 3 and 2. Groups come in the order their count is first met (1, 2, 3),
    // and inside a group the later candidate goes in front, so C precedes A and E precedes B. The
    // label without a match is dropped.
    auto r = search::find("x", {A, B, none, C, D, E});
    EXPECT_EQ(*r, (nd::NodeList{C, A, E, B, D}));
    auto r2 = search::find("x", {D, A});
    // The count 3 is met first here, so its group leads: groups are not sorted by size.
    EXPECT_EQ(*r2, (nd::NodeList{D, A}));
}

TEST_F(Search, FilterSearchesEveryCandidateAndClearingRestores) {
    auto apple = lab("apple"), about = lab("about"), cherry = lab("cherry");
    fx::options col;
    col.direction = "column";
    auto list = fx::create({apple, about, cherry}, col);
    // Keeps the original list object, to check later that this very object comes back and not a
    // copy.
    auto own = list->elements;
    list->calculate_layout(500, 500);
    list->last_selection = apple;

    search::create_result_layout("a", list->elements, list);
    // Both match once, so the later one stands in front.
    EXPECT_EQ(*list->elements, (nd::NodeList{about, apple}));
    EXPECT_EQ(list->search_pattern, "a");
    EXPECT_EQ(list->last_selection.lock(), nullptr);
    search::create_result_layout("ab", list->elements, list);
    EXPECT_EQ(*list->elements, (nd::NodeList{about}));
    EXPECT_EQ(about->marks, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}}));
    // The highlight from the search for "a" is removed once the label no longer matches.
    EXPECT_TRUE(apple->marks.empty());
    // One row of 26: the container has already been laid out again for the filtered rows.
    EXPECT_EQ(list->height, 26);

    search::create_result_layout("zzz", list->elements, list);
    EXPECT_TRUE(list->elements->empty());

    // Restoring works even though the list passed in is empty after the search without matches.
    search::create_result_layout("", list->elements, list);
    EXPECT_EQ(list->elements, own);
    EXPECT_EQ(*list->elements, (nd::NodeList{apple, about, cherry}));
    EXPECT_FALSE(list->search_pattern);
    for (auto& l : {apple, about, cherry}) EXPECT_TRUE(l->marks.empty());
    // The one-based place in the full list is back, and three rows of 26 give 78.
    EXPECT_EQ(cherry->parent_index, 3);
    EXPECT_EQ(list->height, 78);
}

TEST_F(Search, EmptyPatternOnANeverSearchedContainerOnlyClearsTheSelection) {
    auto a = lab("a");
    auto list = fx::create({a});
    auto own = list->elements;
    list->last_selection = a;
    search::create_result_layout("", list->elements, list);
    EXPECT_EQ(list->elements, own);
    EXPECT_EQ(list->last_selection.lock(), nullptr);
}

TEST_F(Search, CandidatesFromOtherContainersGoBackToTheirParents) {
    auto r1 = lab("volume"), r2 = lab("scale"), r3 = lab("vsync");
    auto audio = fx::create({r1});
    auto display = fx::create({r2, r3});
    auto column = fx::create({audio, display});
    column->calculate_layout(500, 500);
    // The candidates are rows nested in two inner containers, not the column's own children.
    auto rows = std::make_shared<nd::NodeList>(nd::NodeList{r1, r2, r3});

    search::create_result_layout("v", rows, column);
    EXPECT_EQ(*column->elements, (nd::NodeList{r3, r1}));
    // While results are shown, a matching row belongs to the searched column and is numbered by
    // its place in the results.
    EXPECT_EQ(r3->get_parent(), column);
    EXPECT_EQ(r3->parent_index, 1);
    search::create_result_layout("", column->elements, column);
    EXPECT_EQ(*column->elements, (nd::NodeList{audio, display}));
    EXPECT_EQ(r3->get_parent(), display);
    // Clearing returns the row to its own container and its second place there, not to the column.
    EXPECT_EQ(r3->parent_index, 2);
    EXPECT_EQ(r1->get_parent(), audio);
}

TEST_F(Search, NewContainerInheritsNothingFromADestroyedOne) {
    {
        auto old = fx::create({lab("one"), lab("two")});
        // The search is still active when the container is destroyed at the end of this block. A
        // new container may get the same address, so nothing remembered for the old one may be
        // applied to it.
        search::create_result_layout("one", old->elements, old);
    }
    auto fresh = fx::create({lab("three")});
    auto own = fresh->elements;
    search::create_result_layout("", fresh->elements, fresh);
    // Inherited state would swap in the old container's rows here.
    EXPECT_EQ(fresh->elements, own);
    search::create_result_layout("three", fresh->elements, fresh);
    EXPECT_EQ(fresh->elements->size(), 1u);
}

}  // namespace
