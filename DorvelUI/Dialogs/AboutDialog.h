#pragma once

// Form sources: resources/forms/10001.form, 10002, 10004, 10005, 10007
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <array>
#include <cstdint>
#include <string>

namespace vgl {
class ResourceContext;
}

namespace dorvel {

class AboutDialog;

// One page of the About dialog; its listener hears the page's own switch
// between the two about pages.
class AboutPageForm : public vgl::Form, public vgl::ControlListener {
public:
    AboutPageForm(AboutDialog& dialog, int32_t otherAboutPage) : mDialog(dialog), mOtherAboutPage(otherAboutPage) {}
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

private:
    AboutDialog& mDialog;
    int32_t mOtherAboutPage;
};

// The About dialog: pages under a tab bar (about the library and about the
// software, updates, forum, support) with the program's version, its
// streaming extension and processor mode, and links.
class AboutDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    enum Page : int32_t { kAboutLibrary, kAboutSoftware, kUpdate, kForum, kSupport, kPageCount };
    static constexpr int32_t kPageFrm[kPageCount] = {10001, 10007, 10005, 10002, 10004};
    static constexpr uint32_t kCommitCode = 100001;

    // extensionVersion: {major, minor, build} of the streaming extension, or
    // null when none is loaded.
    AboutDialog(const std::string& title, vgl::ResourceContext& context, const int32_t* extensionVersion,
                bool vectorUnit);
    ~AboutDialog() override;

    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void showPage(int32_t page);
    int32_t currentPage() const { return mCurrentPage; }
    AboutPageForm& page(int32_t page) { return *mPages[size_t(page)]; }
    const std::string& title() const { return mTitle; }

private:
    std::string mTitle;
    vgl::FormWindow mWindow;
    std::array<std::unique_ptr<AboutPageForm>, kPageCount> mPages;
    int32_t mCurrentPage = kAboutLibrary;
};

} // namespace dorvel
