/*
 * Builds a dialog from five page forms in one window and shows one of them at a time. The
 * constructor loads the panes, fills the version texts and attaches the listeners. Tab and close
 * presses reach the dialog itself, while the switch between the two about pages reaches the page
 * form, which calls back into showPage. mCurrentPage records which pane is visible, so page
 * changes have to go through showPage.
 */
#include "DorvelUI/Dialogs/AboutDialog.h"

#include "gp/Messages.h"
#include "uia/Application.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"

#include <cstdio>

namespace dorvel {

namespace {

// The pages use the same ids for the same controls, so one listener can serve them all without
// knowing which page sent the event.
enum ControlId : int32_t {
    kCloseButton = 1,
    kAboutTab = 2,
    kUpdateTab = 4,
    kForumTab = 5,
    kSupportTab = 6,
    kOtherAboutPage = 11,
    kVersionLabel = 14,
    kExtensionLabel = 15,
    kProcessorLabel = 17,
};

// The page forms are the program's own: a missing control or one of another
// kind is a fault of the build.
vgl::Control* pageControl(vgl::Form& form, int32_t id, const char* kind, int line)
{
    vgl::Control* control = form.controlById(id);
    // The match on the exact kind is what allows callers to static_cast the result.
    if (!control || control->kind() != kind) {
        std::fprintf(stderr, "AboutDialog: control %d of form %d is %s, not a %s\n", int(id),
                     int(form.resourceId()), control ? control->kind().c_str() : "missing", kind);
        fatalError(__FILE__, line);
    }
    return control;
}

} // namespace

// The page passes the change on to the dialog, which owns the visible page. A commit from another
// control is consumed without effect.
bool AboutPageForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != AboutDialog::kCommitCode)
        return false;
    if (controlId == kOtherAboutPage)
        mDialog.showPage(mOtherAboutPage);
    return true;
}

AboutDialog::AboutDialog(const std::string& title, vgl::ResourceContext& context, const int32_t* extensionVersion,
                         bool vectorUnit)
    : mTitle(title)
{
    setFormWindow(&mWindow, false);
    // The two about pages name each other as their target, so the switch on either one leads to
    // the other.
    mPages[kAboutLibrary] = std::make_unique<AboutPageForm>(*this, kAboutSoftware);
    mPages[kAboutSoftware] = std::make_unique<AboutPageForm>(*this, kAboutLibrary);
    // These pages are given a target as well, but their forms are not attached as listeners below,
    // so it has no effect here.
    for (int32_t p : {kUpdate, kForum, kSupport})
        mPages[size_t(p)] = std::make_unique<AboutPageForm>(*this, kAboutLibrary);
    setContext(&context);
    for (auto& page : mPages)
        page->setResourceContext(&context);
    // The about page shows first; the others wait hidden.
    for (int32_t p : {kAboutLibrary, kSupport, kForum, kUpdate, kAboutSoftware})
        mWindow.loadPane(mPages[size_t(p)].get(), kPageFrm[p], p == kAboutLibrary);

    std::string version;
    uia::Application* application = uia::getApplication();
    // The placeholder text covers both a missing application object and a failed version query.
    if (!application || !application->getFileVersion(version))
        version = "?.??.???";
    char extension[64] = "- none -";
    // The pointer must lead to three values: {1, 2, 3} gives "HSX extension v1.2.3".
    if (extensionVersion)
        std::snprintf(extension, sizeof(extension), "HSX extension v%d.%d.%d", int(extensionVersion[0]),
                      int(extensionVersion[1]), int(extensionVersion[2]));
    const char* processor = vectorUnit ? "SSE support enabled" : "SSE support NOT enabled";
    for (int32_t p : {kAboutLibrary, kAboutSoftware}) {
        AboutPageForm& form = *mPages[size_t(p)];
        static_cast<vgl::Label*>(pageControl(form, kVersionLabel, "Label", __LINE__))->setText(version);
        static_cast<vgl::Label*>(pageControl(form, kExtensionLabel, "Label", __LINE__))->setText(extension);
        static_cast<vgl::Label*>(pageControl(form, kProcessorLabel, "Label", __LINE__))->setText(processor);
    }
    for (int32_t p = 0; p < kPageCount; ++p) {
        AboutPageForm& form = *mPages[size_t(p)];
        pageControl(form, kCloseButton, "Switch", __LINE__)->addListener(this);
        // A page may lack some tabs. The lookup comes first because pageControl ends in a fatal
        // error for a missing control.
        for (int32_t tab : {kAboutTab, kUpdateTab, kForumTab, kSupportTab})
            if (form.controlById(tab))
                pageControl(form, tab, "Switch", __LINE__)->addListener(this);
        // The listener here is the page form and not the dialog, since only the form knows its
        // counterpart.
        if (p == kAboutLibrary || p == kAboutSoftware)
            pageControl(form, kOtherAboutPage, "Switch", __LINE__)->addListener(&form);
    }
    // Every page's close button answers Return and Esc.
    setDefaultButton(kCloseButton);
    setCancelButton(kCloseButton);
}

AboutDialog::~AboutDialog()
{
    // The bases outlive the form window they were given.
    setFormWindow(nullptr, false);
    // The window refers to the pages, and as members they would be destroyed before it. The panes
    // are therefore taken out first.
    mWindow.removeAllPanes();
    for (auto it = mPages.rbegin(); it != mPages.rend(); ++it)
        it->reset();
}

bool AboutDialog::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != kCommitCode)
        return false;
    switch (controlId) {
    case kCloseButton:
        closeDialog();
        break;
    case kAboutTab:
        showPage(kAboutLibrary);
        break;
    case kUpdateTab:
        showPage(kUpdate);
        break;
    case kForumTab:
        showPage(kForum);
        break;
    case kSupportTab:
        showPage(kSupport);
        break;
    default:
        break;
    }
    return true;
}

void AboutDialog::showPage(int32_t page)
{
    // Asking for the visible page or an index outside 0 to kPageCount - 1 changes nothing, which
    // keeps the array accesses below in range.
    if (page == mCurrentPage || page < 0 || page >= kPageCount)
        return;
    mWindow.showPane(mPages[size_t(mCurrentPage)].get(), false);
    mCurrentPage = page;
    mWindow.showPane(mPages[size_t(page)].get(), true);
}

} // namespace dorvel
