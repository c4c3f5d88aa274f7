// The text entry: a one-line text field, a quad around a horizontal scroll around a label.
// While selected it takes typed text and the cursor keys (editing by bytes), draws its cursor
// and keeps the cursor in view; when empty it shows its greyed placeholder. Every edit goes to
// `change_handler`. Selection turns the platform's text input on, deselection off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/scroll.hpp"

namespace qv::ui::elements::entry {

struct options : element::options {
    std::string initial_text;
    std::optional<std::string> no_text_text;  // the placeholder
    bool expand = false;                      // fill the offered width
    // True stops the event that made the edit.
    std::function<bool(const std::string& text)> change_handler;
};

class entry : public quad::quad {
public:
    explicit entry(const options& o = {});

    // Shows the text (or the placeholder) and lays the entry out again; reports nothing.
    void set_text(const std::string& text);

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    bool process_event(const std::string& name, const node::Args& args) override;

    std::string text;
    std::size_t cursor_pos = 0;
    double cursor_pixel_pos = 0;
    label::LabelPtr label;
    layout::scroll::ScrollPtr scroller;
    options entry_options;

private:
    entry(const options& o, label::LabelPtr l);
    // set_text; true when it showed the placeholder (and put the cursor to 0).
    bool apply_text(const std::string& text);
};

using EntryPtr = std::shared_ptr<entry>;
EntryPtr create(const options& o = {});

}  // namespace qv::ui::elements::entry
