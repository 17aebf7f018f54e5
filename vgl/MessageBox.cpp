/*
 * Shows a message with an icon, wrapped text and a row of buttons in a modal dialog, and answers
 * the index of the chosen button. The constructor does the layout, so runMessageBox() can ask for
 * the size before it opens the dialog. Events then move the focus or store an answer, which is
 * read once the dialog has closed. installMessageBoxes() makes this the handler for the platform's
 * user messages.
 */
#include "vgl/MessageBox.h"

#include "vgl/Chrome.h"
#include "vgl/Dialog.h"
#include "vgl/Keys.h"
#include "vgl/Picture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vgl {

namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kLineHeight = 18;
constexpr int32_t kButtonHeight = 24;
constexpr int32_t kButtonGap = 8;
constexpr int32_t kMinButtonWidth = 72;
constexpr int32_t kMaxTextWidth = 520;
constexpr int32_t kMaxLines = kMaxMessageLines;

// The longest prefix of text that fits the width, at least one character.
size_t fittingLength(std::string_view text, int32_t width)
{
    const Chrome& chrome = Chrome::get();
    // The first character is taken without measuring, so wrapping moves forward even when the
    // width is too small for it. The text must not be empty.
    size_t n = 1;
    while (n < text.size() && chrome.textWidth(text.substr(0, n + 1)) <= width)
        ++n;
    return n;
}

// Lines of at most the width, broken at spaces where one is near; at most
// kMaxLines of them (the rest is dropped: a message box is no text viewer).
} // namespace

// The outer loop goes through the paragraphs between newlines, the inner one cuts each into lines.
// An empty paragraph still gives a line, so "a\n\nb" makes three and an empty text makes one.
std::vector<std::string> wrapMessageText(const std::string& text, int32_t width)
{
    std::vector<std::string> lines;
    std::string_view rest(text);
    while (static_cast<int32_t>(lines.size()) < kMaxLines) {
        const size_t lineEnd = rest.find('\n');
        std::string_view paragraph = rest.substr(0, lineEnd);
        while (static_cast<int32_t>(lines.size()) < kMaxLines) {
            size_t cut = paragraph.empty() ? 0 : fittingLength(paragraph, width);
            if (cut < paragraph.size()) {
                // The search includes the character at the cut, so a word that just fits is kept
                // whole. With room for 8 characters, "hello wide world" has its cut at 8, goes
                // back to the space at 5 and gives "hello", then "wide" and "world". A word with
                // no space before the cut is split.
                const size_t space = paragraph.rfind(' ', cut);
                if (space != std::string_view::npos && space > 0)
                    cut = space;
            }
            lines.emplace_back(paragraph.substr(0, cut));
            paragraph.remove_prefix(cut);
            // Drops the one space the line was broken at; further spaces stay and indent the next
            // line.
            if (!paragraph.empty() && paragraph.front() == ' ')
                paragraph.remove_prefix(1);
            if (paragraph.empty())
                break;
        }
        if (lineEnd == std::string_view::npos)
            break;
        rest.remove_prefix(lineEnd + 1);
    }
    return lines;
}

namespace {

class MessageBoxHandle : public DialogHandle {
public:
    explicit MessageBoxHandle(const platform::UserMessage& message) : mMessage(message)
    {
        const Chrome& chrome = Chrome::get();
        mLines = wrapMessageText(message.text, kMaxTextWidth);
        int32_t textWidth = 0;
        for (const std::string& line : mLines)
            textWidth = std::max(textWidth, chrome.textWidth(line));
        int32_t buttonsWidth = 0;
        for (const std::string& label : message.buttons) {
            const int32_t w = std::max(kMinButtonWidth, chrome.textWidth(label) + 24);
            mButtonWidths.push_back(w);
            // Each button adds a gap, one more than lies between them; the width below takes the
            // last one off again.
            buttonsWidth += w + kButtonGap;
        }
        // The icon stands left of the text, at least as high as the text.
        mTextX = kMargin + (message.icon != platform::MessageIcon::None ? Chrome::kMessageIconSide + kMargin : 0);
        const int32_t textHeight = static_cast<int32_t>(mLines.size()) * kLineHeight;
        const int32_t iconHeight = message.icon != platform::MessageIcon::None ? Chrome::kMessageIconSide : 0;
        // The wider of text and button row decides. Two buttons of 72 need 160 - 8 + 32 = 184,
        // which the next line raises to 240.
        mWidth = std::max(mTextX + textWidth + kMargin, buttonsWidth - kButtonGap + 2 * kMargin);
        mWidth = std::max(mWidth, 240);
        // One line without an icon gives 16 + 18 + 16 + 24 + 16 = 90.
        mHeight = kMargin + std::max(textHeight, iconHeight) + kMargin + kButtonHeight + kMargin;
        mPicture.resize(mWidth, mHeight, true);
        // A default outside the range moves to the nearest button: 5 of three buttons becomes 2.
        // The max keeps the upper bound at 0 when there are no buttons.
        mPressed = std::clamp(message.defaultButton, 0, std::max(static_cast<int32_t>(message.buttons.size()) - 1, 0));
        setCloseFlags(kCloseBoxCloses | kEscapeCloses);
    }

    int32_t width() const { return mWidth; }
    int32_t height() const { return mHeight; }
    int32_t answer() const { return mAnswer; }

    // The row is aligned on the right, so the position is found by walking back from the last
    // button. In a box 240 wide with two buttons of 72, the second starts at 224 - 72 = 152 and
    // the first at 152 - 80 = 72. The index must name an existing button.
    Rect buttonRect(size_t index) const
    {
        int32_t x = mWidth - kMargin;
        for (size_t i = mButtonWidths.size(); i-- > index;)
            x -= mButtonWidths[i] + (i + 1 < mButtonWidths.size() ? kButtonGap : 0);
        return Rect::fromSize(x, mHeight - kMargin - kButtonHeight, mButtonWidths[index], kButtonHeight);
    }

    bool handleEvent(uint32_t code, void* data) override
    {
        switch (code) {
        case kWindowPaint:
            paint();
            static_cast<PaintEvent*>(data)->context->copyPicture(mPicture);
            return true;
        case kMouseButton: {
            const auto* b = static_cast<MouseButtonEvent*>(data);
            if (b->button == kButtonLeft && b->action == kActionReleased)
                for (size_t i = 0; i < mButtonWidths.size(); ++i)
                    if (buttonRect(i).containsPoint(b->x, b->y))
                        choose(static_cast<int32_t>(i));
            return true;
        }
        case kKeyDown: {
            const auto* down = static_cast<KeyDownEvent*>(data);
            // Drops the bits outside the key id before comparing.
            const int32_t key = down->key & static_cast<int32_t>(kKeyIdMask);
            // Only a press made while the box is up answers it: a key held
            // since before it opened repeats without answering.
            if ((key == kKeyEnter || key == kKeySpace) && down->firstPress)
                choose(mPressed);
            else if (key == kKeyEsc && down->firstPress)
                choose(escapeAnswer());
            else if (key == kKeyArrowLeft || key == kKeyArrowRight || key == kKeyTab) {
                const int32_t n = static_cast<int32_t>(mButtonWidths.size());
                // Going left adds n - 1 instead of taking 1 off, which keeps the value from going
                // negative: with three buttons, left from 0 gives 2. Without buttons the modulo is
                // skipped.
                mPressed = n ? (mPressed + (key == kKeyArrowLeft ? n - 1 : 1)) % n : 0;
                invalidate();
            }
            return true;
        }
        case kCloseQuery:
        case kCancelQuery:
            // Closing the box by other means counts as Escape. The answer is stored before the
            // close is allowed.
            mAnswer = escapeAnswer();
            static_cast<BoolReply*>(data)->allow = true;
            return true;
        default:
            return code == kKeyUp || code == kChar;
        }
    }

private:
    // The last button stands for Escape: index 2 of three, or -1 when there are none.
    int32_t escapeAnswer() const
    {
        return mMessage.buttons.empty() ? -1 : static_cast<int32_t>(mMessage.buttons.size()) - 1;
    }

    void choose(int32_t index)
    {
        // Stored before closing, because runMessageBox() reads it as soon as the dialog is done.
        mAnswer = index;
        closeDialog();
    }

    void paint()
    {
        const Chrome& chrome = Chrome::get();
        mPicture.fillArea(0, 0, mWidth, mHeight, Chrome::kPanel);
        chrome.drawMessageIcon(mPicture, kMargin, kMargin, mMessage.icon);
        // A line or two sits beside the icon's middle.
        const int32_t textHeight = static_cast<int32_t>(mLines.size()) * kLineHeight;
        int32_t y = mMessage.icon != platform::MessageIcon::None && textHeight < Chrome::kMessageIconSide
                        ? kMargin + (Chrome::kMessageIconSide - textHeight) / 2
                        : kMargin;
        for (const std::string& line : mLines) {
            chrome.drawText(mPicture, mTextX, y, kLineHeight, line, Chrome::TextStyle::Normal);
            y += kLineHeight;
        }
        for (size_t i = 0; i < mButtonWidths.size(); ++i) {
            const Rect r = buttonRect(i);
            const bool focused = static_cast<int32_t>(i) == mPressed;
            mPicture.fillArea(r, focused ? Chrome::kAccent : Chrome::kControl);
            // The widths were filled in button order, so one index serves both lists.
            const std::string& label = mMessage.buttons[i];
            chrome.drawText(mPicture, r.x1 + (static_cast<int32_t>(r.width()) - chrome.textWidth(label)) / 2, r.y1,
                            kButtonHeight, label, focused ? Chrome::TextStyle::OnAccent : Chrome::TextStyle::Normal);
        }
    }

    platform::UserMessage mMessage;
    std::vector<std::string> mLines;
    std::vector<int32_t> mButtonWidths;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mTextX = kMargin;
    int32_t mPressed = 0;
    // -1 until a button, Escape or a close request sets it.
    int32_t mAnswer = -1;
    Picture mPicture;
};

} // namespace

// Answers the button index, or -1 without a display or when the dialog cannot be opened. The box
// lives on the stack, so this depends on the modal dialog ending before openDialog() returns.
int32_t runMessageBox(const platform::UserMessage& message)
{
    if (!platform::X11Display::instance())
        return -1;
    MessageBoxHandle box(message);
    WindowParams params;
    params.flags = WindowParams::kSizeGiven | WindowParams::kClientSize | WindowParams::kTitleGiven;
    params.x2 = box.width();
    params.y2 = box.height();
    params.title = message.caption;
    if (!box.openDialog(params, kDialogModal))
        return -1;
    return box.answer();
}

// Without a display no handler is set and the answer is false, so the caller can tell that
// messages will not be shown as boxes.
bool installMessageBoxes()
{
    if (!platform::X11Display::instance())
        return false;
    platform::setUserMessageHandler([](const platform::UserMessage& message) { return runMessageBox(message); });
    return true;
}

} // namespace vgl
