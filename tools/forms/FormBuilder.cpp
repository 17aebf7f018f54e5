#include "FormBuilder.h"

#include "vgl/ButtonMenu.h"
#include "vgl/ControlKinds.h"
#include "vgl/Form.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/TreeView.h"
#include "vgl/ValueEdit.h"

#include "gp/BinaryStream.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace formsource {

namespace {

// One accepted word and the number it stands for. The first entry of a table is also what
// Args::word answers after a problem, so the order of entries matters.
struct WordValue {
    const char* word;
    int32_t value;
};

// "on" comes first, so an unreadable flag answers true; the recorded problem still makes buildForm
// fail.
constexpr WordValue kFlags[] = {{"on", 1}, {"off", 0}, {"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}};
constexpr WordValue kBackgrounds[] = {{"none", vgl::BackgroundElement::kNone},
                                      {"solid", vgl::BackgroundElement::kSolid},
                                      {"frame", vgl::BackgroundElement::kFrame},
                                      {"nine-part", vgl::BackgroundElement::kNinePart}};
// Serves both directions: "align" takes one word for each, and "start" means left or top
// accordingly.
constexpr WordValue kAlignments[] = {
    {"start", vgl::TextElement::kStart}, {"centre", vgl::TextElement::kCentre}, {"end", vgl::TextElement::kEnd}};
constexpr WordValue kSwitchModes[] = {{"click", vgl::Switch::kModeClick},
                                      {"hold", vgl::Switch::kModeHold},
                                      {"repeat", vgl::Switch::kModeRepeat},
                                      {"every-button-event", vgl::Switch::kModeEveryButtonEvent},
                                      {"on-release", vgl::Switch::kModeOnRelease},
                                      {"link", vgl::Switch::kModeLink}};
constexpr WordValue kSelectorDrags[] = {
    {"relative", vgl::Selector::kRelative}, {"absolute", vgl::Selector::kAbsolute}, {"rotary", vgl::Selector::kRotary}};
constexpr WordValue kValueTypes[] = {{"real", vgl::ValueEdit::kReal},
                                     {"integer", vgl::ValueEdit::kInteger},
                                     {"note", vgl::ValueEdit::kNote},
                                     {"channel", vgl::ValueEdit::kChannel}};
constexpr WordValue kValueDrags[] = {
    {"none", vgl::ValueEdit::kNoDrag}, {"linear", vgl::ValueEdit::kLinear}, {"logarithmic", vgl::ValueEdit::kLogarithmic}};
constexpr WordValue kScopeModes[] = {{"curve", vgl::Scope::kCurve},
                                     {"bars", vgl::Scope::kBars},
                                     {"bars-and-curve", vgl::Scope::kBarsAndCurve},
                                     {"centred-bars-and-curve", vgl::Scope::kCentredBarsAndCurve}};
constexpr WordValue kSelectionModes[] = {
    {"none", vgl::List::kNoSelection}, {"single", vgl::List::kSingle}, {"multiple", vgl::List::kMultiple}};

// The values of one property line, read with checks; the first problem is
// kept and every later read answers a harmless default.
class Args {
public:
    // Keeps a reference, so the property has to outlive this reader. buildForm makes a new one for
    // each property line, which also starts it with no problem recorded.
    explicit Args(const Property& p) : mProperty(p) {}

    bool count(size_t n) { return countBetween(n, n); }
    bool countBetween(size_t low, size_t high)
    {
        const size_t n = mProperty.values.size();
        // Equal bounds give "takes 2 values", different ones "takes 1 to 2 values".
        if (n < low || n > high)
            problem(low == high ? "takes " + std::to_string(low) + " value" + (low == 1 ? "" : "s")
                                : "takes " + std::to_string(low) + " to " + std::to_string(high) + " values");
        // Answers for the whole line so far and not just for the count. After an earlier problem
        // it is false even when the number of values fits, which keeps the setters guarded by it
        // from running.
        return mWhy.empty();
    }
    size_t size() const { return mProperty.values.size(); }

    // Both bounds are included. After a problem the answer still lies within them: 0 where the
    // range has negative and positive numbers, otherwise the low bound, such as 1 for a form's
    // width.
    int64_t integer(size_t i, int64_t low, int64_t high)
    {
        const Value* v = at(i);
        if (!v)
            return low < 0 && high > 0 ? 0 : low;
        // The number is held as a double. The bounds used in this code need at most 32 bits and
        // convert exactly; bounds near the ends of int64_t would be rounded and the comparison
        // would no longer be exact.
        if (v->type != Value::Number || !v->integer || v->number < double(low) || v->number > double(high)) {
            problem("value " + std::to_string(i + 1) + " is not an integer from " + std::to_string(low) + " to " +
                    std::to_string(high));
            return low < 0 && high > 0 ? 0 : low;
        }
        return static_cast<int64_t>(v->number);
    }
    // Negative ids are refused here, before they can reach a setter.
    int32_t id(size_t i) { return static_cast<int32_t>(integer(i, 0, std::numeric_limits<int32_t>::max())); }
    int32_t i32(size_t i)
    {
        return static_cast<int32_t>(
            integer(i, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    // Colours come through here: 0xff000000 is 4278190080, which is above the int32_t range and
    // would be refused by i32.
    uint32_t u32(size_t i) { return static_cast<uint32_t>(integer(i, 0, std::numeric_limits<uint32_t>::max())); }
    float real(size_t i)
    {
        const Value* v = at(i);
        if (!v)
            return 0.0f;
        // Converting a double beyond the float range is undefined, so a value such as 1e39 is
        // refused before the cast.
        if (v->type != Value::Number || std::fabs(v->number) > double(std::numeric_limits<float>::max())) {
            problem("value " + std::to_string(i + 1) + " is not a number");
            return 0.0f;
        }
        return static_cast<float>(v->number);
    }
    std::string text(size_t i)
    {
        const Value* v = at(i);
        if (!v)
            return {};
        if (v->type != Value::Text) {
            problem("value " + std::to_string(i + 1) + " is not a quoted text");
            return {};
        }
        return v->text;
    }
    // The table is taken by reference to an array, so its length is deduced and a new table needs
    // no count or end mark.
    template <size_t N>
    int32_t word(size_t i, const WordValue (&words)[N])
    {
        const Value* v = at(i);
        if (!v)
            return words[0].value;
        // Just a bare word can match; a quoted "on" has the type Text and is refused like a wrong
        // word.
        if (v->type == Value::Word)
            for (const WordValue& w : words)
                if (v->text == w.word)
                    return w.value;
        // The list of choices is put together after the search has failed, so a message reads:
        // value 1 is not one of start, centre, end.
        std::string choices;
        for (const WordValue& w : words)
            choices += (choices.empty() ? "" : ", ") + std::string(w.word);
        problem("value " + std::to_string(i + 1) + " is not one of " + choices);
        return words[0].value;
    }
    bool flag(size_t i) { return word(i, kFlags) != 0; }
    bool isWord(size_t i, const char* w) const
    {
        return i < size() && mProperty.values[i].type == Value::Word && mProperty.values[i].text == w;
    }

    void problem(const std::string& why)
    {
        // Later problems often follow from the default handed out after the first one, so just the
        // first is worth reporting.
        if (mWhy.empty())
            mWhy = "\"" + mProperty.name + "\" " + why;
    }
    const std::string& why() const { return mWhy; }

private:
    // The way to a value for the typed readers. Past the end it records the problem and returns
    // null, on which they answer their default. Messages count from 1: index 1 of a line with one
    // value gives "lacks value 2".
    const Value* at(size_t i)
    {
        if (i < mProperty.values.size())
            return &mProperty.values[i];
        problem("lacks value " + std::to_string(i + 1));
        return nullptr;
    }

    const Property& mProperty;
    std::string mWhy;
};

// A background given as a mode and, for the modes that need one, a colour
// or a picture id.
struct Background {
    // readBackground fills at most one of the two optionals. An empty one means that
    // applyBackground leaves that setting of the element as it was.
    int32_t mode = vgl::BackgroundElement::kNone;
    std::optional<uint32_t> colour;
    std::optional<int32_t> picture;
};

Background readBackground(Args& a)
{
    Background b;
    // The count is checked first, so a line without values is reported as such and not as a
    // missing word.
    if (!a.countBetween(1, 2))
        return b;
    b.mode = a.word(0, kBackgrounds);
    // The count is checked again once the mode is known: "none 3" has a value too many and "frame"
    // alone one too few. A wrong word also arrives here as none, and its own message stays because
    // it came first.
    if (b.mode == vgl::BackgroundElement::kNone) {
        a.count(1);
    } else if (a.count(2)) {
        if (b.mode == vgl::BackgroundElement::kSolid)
            b.colour = a.u32(1);
        else
            b.picture = a.id(1);
    }
    return b;
}

void applyBackground(vgl::BackgroundElement& element, const Background& b)
{
    // After a bad line this still sets a mode, none or the one that was read; buildForm gives the
    // form up afterwards.
    element.setMode(b.mode);
    if (b.colour)
        element.setColour(*b.colour);
    if (b.picture)
        element.setPictureId(*b.picture);
}

// The look properties (font, align, margins, background) under a prefix.
bool lookProperty(vgl::LookElement& look, const std::string& name, const char* prefix, Args& a)
{
    // With the prefix "header-", the name "header-font" leaves "font". An empty prefix matches
    // every name, so a caller that passes one decides by order which names it handles itself.
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) != 0)
        return false;
    const std::string rest = name.substr(n);
    if (rest == "font") {
        if (a.count(1))
            look.setFont(a.id(0), nullptr);
    } else if (rest == "align") {
        if (a.count(2))
            look.setAlignment(a.word(0, kAlignments), a.word(1, kAlignments));
    } else if (rest == "margins") {
        if (a.count(4)) {
            look.setMarginLeft(a.i32(0));
            look.setMarginTop(a.i32(1));
            look.setMarginRight(a.i32(2));
            look.setMarginBottom(a.i32(3));
        }
    } else if (rest == "background") {
        applyBackground(look, readBackground(a));
    } else {
        // False means that the name is not a look property, and callers go on to try their own
        // names. A known name with bad values returns true, with the problem kept in the Args.
        return false;
    }
    return true;
}

// The chain calls lookProperty as one of its conditions, with an empty body: when it is true, the
// property has already been dealt with. Names tested before it override the look, and names after
// it are reached just when the look does not know them.
bool switchProperty(vgl::Switch& s, const std::string& name, Args& a)
{
    // Has to come before lookProperty, which would take "background" too and set it on the look
    // instead of through the switch's own setters.
    if (name == "background") {
        const Background b = readBackground(a);
        s.setBackgroundMode(b.mode);
        if (b.colour)
            s.setBackgroundColour(*b.colour);
        if (b.picture)
            s.setPicture(*b.picture);
    } else if (lookProperty(s.look(), name, "", a)) {
    } else if (name == "text") {
        if (a.count(1))
            s.setText(a.text(0));
    } else if (name == "picture") {
        if (a.count(1))
            s.setPicture(a.id(0));
    } else if (name == "state") {
        if (a.count(1))
            s.setState(a.u32(0));
    } else if (name == "toggles") {
        if (a.count(1))
            s.setToggles(a.flag(0));
    } else if (name == "mode") {
        if (a.count(1))
            s.setMode(static_cast<uint32_t>(a.word(0, kSwitchModes)));
    } else if (name == "repeat") {
        if (a.count(2))
            s.setRepeat(a.u32(0), a.u32(1));
    } else if (name == "url") {
        if (a.count(1))
            s.setUrl(a.text(0));
    } else if (name == "flags") {
        // The line gives the whole set: a flag it does not name is switched off, and "flags"
        // without values clears all five.
        bool hover = false, pressed = false, disabled = false, leftOnly = false, doubleClick = false;
        for (size_t i = 0; i < a.size(); ++i) {
            // The numbers merely tie the words to the cases below. A new word needs its own case
            // before default, which stands for the last entry.
            constexpr WordValue kSwitchFlags[] = {
                {"hover", 0}, {"pressed", 1}, {"disabled", 2}, {"left-button-only", 3}, {"double-click-presses", 4}};
            switch (a.word(i, kSwitchFlags)) {
            case 0: hover = true; break;
            case 1: pressed = true; break;
            case 2: disabled = true; break;
            case 3: leftOnly = true; break;
            default: doubleClick = true; break;
            }
        }
        s.setFlags(hover, disabled, leftOnly, doubleClick);
        s.setPressedFrames(pressed);
    } else if (auto* m = dynamic_cast<vgl::ButtonMenu*>(&s)) {
        // These names exist just for a ButtonMenu; a plain switch falls to the last branch and
        // reports them as unknown.
        if (name == "item") {
            // "item" and "separator" add an entry per line, so they may be repeated, and the
            // entries are added in the order of the source.
            if (a.count(2))
                m->menu().addItem(a.text(0), nullptr, a.i32(1));
        } else if (name == "separator") {
            if (a.count(0))
                m->menu().addSeparator();
        } else if (name == "show-selection") {
            if (a.count(1))
                m->setShowSelection(a.flag(0));
        } else {
            return false;
        }
    } else {
        return false;
    }
    return true;
}

bool selectorProperty(vgl::Selector& s, const std::string& name, Args& a)
{
    if (name == "background") {
        applyBackground(s.background(), readBackground(a));
        return true;
    }
    if (name == "rotary-offset") {
        if (a.count(2))
            s.setRotaryOffset(a.i32(0), a.i32(1));
        return true;
    }
    if (name == "drag-mode") {
        if (a.count(1))
            s.setDragMode(static_cast<uint32_t>(a.word(0, kSelectorDrags)));
        return true;
    }
    using RealSetter = void (vgl::Selector::*)(float);
    using FlagSetter = void (vgl::Selector::*)(bool);
    using CountSetter = void (vgl::Selector::*)(uint32_t);
    // Each row sets one of the three member pointers, and the loop below picks the reader by the
    // one that is not null: real for float, flag for bool, u32 for counts. A row with none set
    // would call through a null pointer.
    static const struct {
        const char* name;
        RealSetter real;
        FlagSetter flag;
        CountSetter count;
    } kSetters[] = {
        {"minimum", &vgl::Selector::setMinimum, nullptr, nullptr},
        {"maximum", &vgl::Selector::setMaximum, nullptr, nullptr},
        {"default", &vgl::Selector::setDefaultValue, nullptr, nullptr},
        {"sensitivity", &vgl::Selector::setSensitivity, nullptr, nullptr},
        {"fine-factor", &vgl::Selector::setFineFactor, nullptr, nullptr},
        {"frame-mode", nullptr, &vgl::Selector::setFrameMode, nullptr},
        {"vertical", nullptr, &vgl::Selector::setVertical, nullptr},
        {"keys", nullptr, &vgl::Selector::setKeysEnabled, nullptr},
        {"disabled-frame", nullptr, &vgl::Selector::setDisabledFrame, nullptr},
        {"endless", nullptr, &vgl::Selector::setEndless, nullptr},
        {"steps", nullptr, nullptr, &vgl::Selector::setSteps},
        {"inset", nullptr, nullptr, &vgl::Selector::setInset},
        {"reset-mode", nullptr, nullptr, &vgl::Selector::setResetMode},
    };
    for (const auto& setter : kSetters) {
        if (name != setter.name)
            continue;
        // The name is known, so the answer is true even though the count is wrong; false would be
        // reported as an unknown property.
        if (!a.count(1))
            return true;
        if (setter.real)
            (s.*setter.real)(a.real(0));
        else if (setter.flag)
            (s.*setter.flag)(a.flag(0));
        else
            (s.*setter.count)(a.u32(0));
        return true;
    }
    if (name == "handle") {
        if (a.count(1))
            s.setHandlePicture(a.id(0));
        return true;
    }
    return false;
}

bool valueEditProperty(vgl::ValueEdit& v, const std::string& name, Args& a)
{
    // The empty prefix gives font, align, margins and background to the look before the field's
    // own names are tried.
    if (lookProperty(v.look(), name, "", a))
        return true;
    if (name == "minimum" || name == "maximum" || name == "drag-sensitivity") {
        if (a.count(1)) {
            const float f = a.real(0);
            if (name == "minimum")
                v.setMinimum(f);
            else if (name == "maximum")
                v.setMaximum(f);
            else
                v.setDragSensitivity(f);
        }
    } else if (name == "format") {
        if (a.count(1))
            v.setFormat(a.text(0));
    } else if (name == "type") {
        if (a.count(1))
            v.setType(static_cast<uint32_t>(a.word(0, kValueTypes)));
    } else if (name == "drag-mode") {
        if (a.count(1))
            v.setDragMode(static_cast<uint32_t>(a.word(0, kValueDrags)));
    } else if (name == "keys" || name == "click-to-edit" || name == "blank-zero") {
        if (a.count(1)) {
            // Read once for the three names, so they accept the same words and share one error
            // message.
            const bool on = a.flag(0);
            if (name == "keys")
                v.setKeysEnabled(on);
            else if (name == "click-to-edit")
                v.setClickToEdit(on);
            else
                v.setBlankZero(on);
        }
    } else {
        return false;
    }
    return true;
}

bool listProperty(vgl::List& l, const std::string& name, Args& a)
{
    // A list has two looks, told apart by the prefix: "cell-align" fails on the first call and is
    // applied by the second. A plain "font" matches neither and is unknown for a list.
    if (lookProperty(l.headerLook(), name, "header-", a) || lookProperty(l.cellLook(), name, "cell-", a))
        return true;
    if (name == "selection-mode") {
        if (a.count(1))
            l.setSelectionMode(a.word(0, kSelectionModes));
    } else if (name == "sortable" || name == "grid-lines" || name == "highlight-first") {
        if (a.count(1)) {
            const bool on = a.flag(0);
            if (name == "sortable")
                l.setSortable(on);
            else if (name == "grid-lines")
                l.setGridLines(on);
            else
                l.setHighlightFirst(on);
        }
    } else if (name == "icon-pictures") {
        if (a.count(2))
            l.setIconPictures(a.id(0), a.id(1));
    } else if (name == "select-colour" || name == "mark-colour" || name == "band-colour" || name == "grid-colour") {
        if (a.count(1)) {
            const uint32_t colour = a.u32(0);
            if (name == "select-colour")
                l.setSelectColour(colour);
            else if (name == "mark-colour")
                l.setMarkColour(colour);
            else if (name == "band-colour")
                l.setBandColour(colour);
            else
                l.setGridColour(colour);
        }
    } else {
        return false;
    }
    return true;
}

bool treeProperty(vgl::TreeView& t, const std::string& name, Args& a)
{
    // The tree has its own setter for the font and does not go through lookProperty, so "align"
    // and "margins" are unknown here.
    if (name == "font") {
        if (a.count(1))
            t.setFontId(a.id(0));
    } else if (name == "icon-picture") {
        if (a.count(1))
            t.setIconPicture(a.id(0));
    } else if (name == "multi-select") {
        if (a.count(1))
            t.setMultiSelect(a.flag(0));
    } else if (name == "colours") {
        if (a.count(2))
            t.setColours(a.u32(0), a.u32(1));
    } else if (name == "indent") {
        // The limit of 256 is enforced here, so a larger indent is reported with its line.
        if (a.count(1))
            t.setIndent(static_cast<uint32_t>(a.integer(0, 0, 256)));
    } else {
        return false;
    }
    return true;
}

// Applies one property; false when the control's kind has no such property.
bool controlProperty(vgl::Control& c, const std::string& name, Args& a)
{
    // The names down to "subkind" belong to every control and are tested before the kind, so the
    // functions below never see them.
    if (name == "layer") {
        if (a.count(1))
            c.setLayer(static_cast<uint32_t>(a.integer(0, 0, 7)));
        return true;
    }
    if (name == "anchor") {
        if (a.count(1))
            c.setAnchor(a.i32(0));
        return true;
    }
    if (name == "transparent") {
        if (a.count(1))
            c.setTransparent(a.flag(0));
        return true;
    }
    if (name == "subkind") {
        if (a.count(1))
            c.setSubKind(a.text(0));
        return true;
    }
    // From here the first cast that succeeds decides and returns. A kind derived from one of these
    // classes gets the names of its base, so it needs a test ahead of the base, or inside the
    // base's function as with ButtonMenu.
    if (auto* s = dynamic_cast<vgl::Switch*>(&c))
        return switchProperty(*s, name, a);
    if (auto* s = dynamic_cast<vgl::Selector*>(&c))
        return selectorProperty(*s, name, a);
    if (auto* v = dynamic_cast<vgl::ValueEdit*>(&c))
        return valueEditProperty(*v, name, a);
    // The name is part of the condition, unlike in the other tests. A scroll control with a
    // different property goes on to the tests below, so a kind that is also tested there still
    // reaches its own names.
    if (auto* sc = dynamic_cast<vgl::ScrollControl*>(&c); sc && name == "scroll-colours") {
        if (a.count(2))
            sc->setColours(a.u32(0), a.u32(1));
        return true;
    }
    if (auto* l = dynamic_cast<vgl::List*>(&c))
        return listProperty(*l, name, a);
    if (auto* t = dynamic_cast<vgl::TreeView*>(&c))
        return treeProperty(*t, name, a);
    if (auto* t = dynamic_cast<vgl::TextEdit*>(&c)) {
        if (name == "text") {
            if (a.count(1))
                t->setText(a.text(0));
            return true;
        }
        return lookProperty(t->look(), name, "", a);
    }
    if (auto* l = dynamic_cast<vgl::Label*>(&c)) {
        if (name == "text") {
            if (a.count(1))
                l->setText(a.text(0));
            return true;
        }
        // Tested before lookProperty for the same reason as in switchProperty: mode and colour go
        // through the label's setters, and just the picture is set on the look.
        if (name == "background") {
            const Background b = readBackground(a);
            l->setBackgroundMode(b.mode);
            if (b.colour)
                l->setBackgroundColour(*b.colour);
            if (b.picture)
                l->look().setPictureId(*b.picture);
            return true;
        }
        return lookProperty(l->look(), name, "", a);
    }
    if (auto* m = dynamic_cast<vgl::LevelMonitor*>(&c)) {
        if (name == "picture") {
            if (a.count(1))
                m->setPicture(a.id(0));
        } else if (name == "full-scale") {
            if (a.count(1))
                m->setFullScale(a.u32(0));
        } else {
            return false;
        }
        return true;
    }
    if (auto* s = dynamic_cast<vgl::ShadeArea*>(&c)) {
        if (name != "colour")
            return false;
        if (a.count(1))
            s->setColour(a.u32(0));
        return true;
    }
    if (auto* s = dynamic_cast<vgl::Scope*>(&c)) {
        if (name == "colour" || name == "second-colour") {
            if (a.count(1))
                (name == "colour") ? s->setColour(a.u32(0)) : s->setSecondColour(a.u32(0));
        } else if (name == "draw-mode") {
            if (a.count(1))
                s->setDrawMode(static_cast<uint32_t>(a.word(0, kScopeModes)));
        } else if (name == "background") {
            applyBackground(s->background(), readBackground(a));
        } else {
            return false;
        }
        return true;
    }
    if (auto* s = dynamic_cast<vgl::SubForm*>(&c)) {
        if (name == "form-id") {
            if (a.count(1))
                s->setFormId(a.integer(0, 0, 65535));
        } else if (name == "form-kind") {
            if (a.count(1))
                s->setFormKind(a.text(0));
        } else {
            return false;
        }
        return true;
    }
    // Reached by a control that matches none of the casts, such as a plain Generic one, which has
    // just the common properties.
    return false;
}

// Returns false so that a caller can report and leave in a single return statement.
bool fail(SourceError& error, int line, std::string message)
{
    error.line = line;
    error.message = std::move(message);
    return false;
}

// The caller has to look at good; the vector is empty after a failure, but that alone does not
// tell why.
std::vector<uint8_t> writtenBytes(const vgl::Form& form, bool& good)
{
    MemoryBinaryStream out;
    // The form is written just when the buffer could be opened.
    good = out.open(1, 4096, 65536) && form.write(out);
    const uint8_t* p = out.memory().data();
    // After writing, the position in the memory equals the number of bytes written, so it marks
    // the end of the copy.
    return good ? std::vector<uint8_t>(p, p + out.memory().tell()) : std::vector<uint8_t>{};
}

// Reads bytes as a form resource and writes that form again.
bool readAndWrite(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, SourceError& error)
{
    // openOver takes a pointer to bytes that may be changed, hence the copy. Copy, memory and
    // stream are declared in this order so that each outlives the one that points to it.
    std::vector<uint8_t> copy = bytes;
    MemoryByteStream memory;
    memory.openOver(1, copy.data(), static_cast<int>(copy.size()));
    BinaryStream in(&memory);
    vgl::Form form;
    if (!form.read(in))
        return fail(error, 0, std::string("the written form does not read back: ") +
                                  vgl::formResultText(form.lastReadResult()));
    bool good = false;
    out = writtenBytes(form, good);
    if (!good)
        return fail(error, 0, "the form could not be written");
    return true;
}

} // namespace

void registerFormKinds()
{
    // The initialiser of a local static runs once, even when several threads call at the same
    // time, so repeated calls do not register the kinds again.
    static const bool registered = [] {
        vgl::registerLibraryControlKinds();
        vgl::Scope::registerKind();
        // The program's own kinds are entered as "Generic" with their name
        // as the sub-kind, and the program creates them from the sub-kind.
        // Here they are plain controls: the entries hold the plain record,
        // all that kinds like the keyboard's strips store.
        vgl::registerControlKind(kGenericKind, [] { return new vgl::Control; });
        return true;
    }();
    (void)registered;
}

// Fills the given form in place. After a failure it holds whatever was applied up to then, so the
// caller has to discard it. The kinds must have been registered before, as controls are created by
// their kind's name.
bool buildForm(const FormSource& source, vgl::Form& form, SourceError& error)
{
    error = SourceError{};
    for (const Property& p : source.properties) {
        Args a(p);
        if (p.name == "size") {
            // Values within braces are evaluated from left to right, so a bad width is reported
            // before a bad height.
            if (a.count(2))
                form.setSize({static_cast<int32_t>(a.integer(0, 1, kMaxCoordinate)),
                              static_cast<int32_t>(a.integer(1, 1, kMaxCoordinate))});
        } else if (p.name == "background") {
            applyBackground(form.background(), readBackground(a));
        } else {
            return fail(error, p.line, "a form has no property \"" + p.name + "\"");
        }
        // Checked after the setters, because a wrong value does not stop the property function; it
        // just leaves its message in the Args.
        if (!a.why().empty())
            return fail(error, p.line, a.why());
    }
    for (const ControlSource& cs : source.controls) {
        // Finds duplicates among the controls added so far, so the error names the line of the
        // second one.
        if (form.controlById(cs.id))
            return fail(error, cs.line, "a second control with id " + std::to_string(cs.id));
        if (cs.id < 0)
            return fail(error, cs.line, "a control id below 0 is not written to a form resource");
        // Held by a unique_ptr until it joins the form, so the error returns below free it.
        std::unique_ptr<vgl::Control> control(vgl::createControlByKind(cs.kind));
        if (!control)
            return fail(error, cs.line, "no control kind \"" + cs.kind + "\"");
        control->setKind(cs.kind);
        control->setId(cs.id);
        control->setRect({cs.x1, cs.y1, cs.x2, cs.y2});
        // Properties are applied in the order of the source, so of two lines that set the same
        // thing the later one wins.
        for (const Property& p : cs.properties) {
            Args a(p);
            // An unknown name is reported before the values are looked at, as their count means
            // nothing without a known property.
            if (!controlProperty(*control, p.name, a))
                return fail(error, p.line, "a " + cs.kind + " has no property \"" + p.name + "\"");
            if (!a.why().empty())
                return fail(error, p.line, a.why());
        }
        // Can be checked just after the loop, since the sub-kind is itself one of the properties.
        if (cs.kind == kGenericKind && control->subKind().empty())
            return fail(error, cs.line, "a Generic control needs the subkind the program creates it by");
        // The form takes the control over, so the unique_ptr has to let go of it here.
        form.addControl(control.release());
    }
    return true;
}

// frm and frmId are assigned at the very end, so after a failure they keep their old contents and
// error tells what happened.
bool compileFormSource(std::string_view text, std::vector<uint8_t>& frm, int32_t& frmId, SourceError& error)
{
    // Has to run before buildForm, which would otherwise find no kind to create.
    registerFormKinds();
    FormSource source;
    if (!parseFormSource(text, source, error))
        return false;
    vgl::Form form;
    if (!buildForm(source, form, error))
        return false;
    bool good = false;
    const std::vector<uint8_t> built = writtenBytes(form, good);
    if (!good)
        return fail(error, 0, "the form could not be written");
    // The resource is the form as a reader sees it: some records hold what
    // a control derives on reading (a value field's text), so the written
    // form is read and written once more, and that must then be stable.
    std::vector<uint8_t> once;
    if (!readAndWrite(built, once, error))
        return false;
    std::vector<uint8_t> twice;
    if (!readAndWrite(once, twice, error))
        return false;
    // The two reread forms are compared, and not the first bytes with the second: those may
    // differ, since reading can fill in derived values.
    if (twice != once)
        return fail(error, 0, "the written form reads back different");
    frm = std::move(once);
    frmId = source.frmId;
    return true;
}

} // namespace formsource
