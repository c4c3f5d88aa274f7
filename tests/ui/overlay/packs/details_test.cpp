/*
 * Checks that a search typed in the pack details stays in force when another pack is shown. Two
 * packs with named levels are set one after the other with a filter in between, and the names are
 * read back from the rows of the level list.
 */
#include "ui/overlay/packs/details.hpp"

#include <gtest/gtest.h>

#include "ui/elements/label.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "ui/overlay/packs/pack_stub.hpp"

namespace qv::ui::overlay::packs {
namespace {

// Id and name are the same text. Neither the author nor the empty description contains the "ap"
// searched for, so a match can come only from the name.
platform::Value with_levels(const std::string& id, const std::vector<std::string>& names) {
    platform::Value r = test::packs::pack_record(id, id, 21);
    platform::Value levels = platform::Value::table();
    for (const auto& n : names) {
        platform::Value l = platform::Value::table();
        l.set(platform::Value("id"), platform::Value(n));
        l.set(platform::Value("name"), platform::Value(n));
        l.set(platform::Value("author"), platform::Value("someone"));
        l.set(platform::Value("description"), platform::Value(""));
        levels.as_table().push_back(l);
    }
    r.set(platform::Value("levels"), levels);
    return r;
}

using DetailsTest = test::ui::OverlayTest;

TEST_F(DetailsTest, ASearchCarriesOverToTheNextPacksLevels) {
    details::set_pack(with_levels("first", {"alpha", "apple", "beta"}));
    ASSERT_EQ(details::level_list()->elements->size(), 3u);
    details::filter("ap");
    details::set_pack(with_levels("second", {"apricot", "cherry"}));
    std::vector<std::string> shown;
    for (const auto& row : *details::level_list()->elements) {
        // The second child of a row is its column of texts, and the first text in it is the
        // level's name.
        auto texts = std::dynamic_pointer_cast<layout::flex::flex>(row->child_element()->child_elements()->at(1));
        shown.push_back(std::dynamic_pointer_cast<elements::label::label>(texts->elements->at(0))->text_value());
    }
    EXPECT_EQ(shown, std::vector<std::string>{"apricot"});
    // An empty search shows the whole second pack again.
    details::filter("");
    EXPECT_EQ(details::level_list()->elements->size(), 2u) << "the first pack's rows are gone";
}

}  // namespace
}  // namespace qv::ui::overlay::packs
