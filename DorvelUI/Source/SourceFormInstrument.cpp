// The source form's instrument operations: the instrument menu with the load
// list of the library's instruments folder, loading from it, a new
// instrument, saving through the save dialog and removing the context zone.
#include "DorvelUI/Source/SourceForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchLoadRoute.h"
#include "gp/DirectoryScanner.h"
#include "vgl/ButtonMenu.h"
#include "vgl/PopupList.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace dorvel {

namespace {

// The text after the last dot decides, upper-cased first, so "Bass.v2.qzi" and "BASS.QZI" both
// count while a name without a dot does not.
bool isInstrumentFile(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return extension == "QZI";
}

// The sort is stable, so names that differ in case alone compare as equal and keep the order in
// which the scan delivered them.
void sortNames(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return SourceForm::compareNamesNoCase(&a, &b) < 0;
    });
}

// A save mode other than patch-only or monolith falls through to saving with a sample folder, so
// an unexpected value still yields a valid mode.
PatchSaveMode patchSaveMode(int32_t saveMode)
{
    switch (saveMode) {
    case SaveOptions::kPatchOnly: return kSavePatchOnly;
    case SaveOptions::kMonolith: return kSaveMonolith;
    default: return kSaveWithSampleFolder;
    }
}

int32_t ask(const char* question)
{
    return MessageBoxRequest{}.show(question, kIconQuestion | kButtonsOkCancel);
}

} // namespace

// Orders like strcmp: negative, zero or positive. A null pointer sorts before a string, and two
// nulls are equal.
int32_t SourceForm::compareNamesNoCase(const std::string* a, const std::string* b)
{
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    const size_t common = std::min(a->size(), b->size());
    for (size_t i = 0; i < common; ++i) {
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // plain char can hold for bytes above 127.
        const int ca = std::tolower(static_cast<unsigned char>((*a)[i]));
        const int cb = std::tolower(static_cast<unsigned char>((*b)[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // The common part matched, so the shorter name comes first: "Kit" against "kit 2" gives -1.
    return a->size() == b->size() ? 0 : a->size() < b->size() ? -1 : 1;
}

// An unset or relative library folder gives an empty path. scanFolder and loadFromList both stop
// on an empty path, so callers need no check of their own.
LocationPath SourceForm::instrumentsFolder()
{
    LocationPath folder = libraryFolderPath();
    if (folder.isEmpty() || !folder.isAbsolute())
        return {};
    folder.fileToDirectory();
    folder.append(LocationPath::fromName(String(kInstrumentsFolder), true));
    return folder;
}

namespace {

// One folder of the load list; ancestors are the folders the scan came
// through, as the file system resolves them, so that a link back to one of
// them is not followed round again.
bool scanFolder(const LocationPath& folder, vgl::PopupList* menu, std::vector<std::string>& ancestors)
{
    // The size of ancestors is the current depth. The instruments folder itself is scanned at size
    // 0, a folder 32 levels below it at size 32, and one at 33 is turned away.
    if (folder.isEmpty() || int32_t(ancestors.size()) > SourceForm::kMaxBrowseDepth)
        return false;
    std::error_code failed;
    // The error_code overload reports failure instead of throwing. A folder that cannot be
    // resolved skips the link check below and is then held back by the depth limit alone.
    const std::string here = std::filesystem::canonical(folder.toNativeText().c_str(), failed).string();
    if (!failed && std::find(ancestors.begin(), ancestors.end(), here) != ancestors.end())
        return false;
    DirectoryScanner scanner;
    // Opening comes before the push, so this early return leaves ancestors as it was and needs no
    // matching pop.
    if (scanner.open(folder) != kFileOk)
        return false;
    // An unresolved folder still pushes an entry, empty as it is, because the depth count and the
    // pop at the end rely on one entry per open level.
    ancestors.push_back(failed ? std::string() : here);
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool found = false;
    // Without a menu the loop ends at the first instrument file found here or in a subfolder. With
    // a menu found stays false, so the folder is read to its end and the return value says nothing
    // about its contents.
    while (!found && scanner.next() == kFileOk) {
        const std::string name = scanner.currentName().c_str();
        if (scanner.isDirectory()) {
            if (menu)
                folders.push_back(name);
            else
                found = scanFolder(scanner.currentEntryPath(), nullptr, ancestors);
        } else if (isInstrumentFile(name)) {
            // Cuts at the last dot, as isInstrumentFile does, so "Bass.v2.qzi" is listed as
            // "Bass.v2". loadFromList adds the extension again.
            if (menu)
                files.push_back(name.substr(0, name.rfind('.')));
            else
                found = true;
        }
    }
    // Closed before the submenus are built, so in menu mode a parent's scanner is not left open
    // while its subfolders are scanned. The names were collected first for this and for sorting.
    scanner.close();
    if (menu) {
        sortNames(folders);
        sortNames(files);
        for (const std::string& name : folders) {
            // One pass per folder: a folder whose scan lists nothing has no
            // instrument below it and is left out.
            auto submenu = std::make_unique<vgl::PopupList>();
            LocationPath sub = folder;
            sub.append(LocationPath::fromName(String(name.c_str()), true));
            scanFolder(sub, submenu.get(), ancestors);
            if (submenu->itemCount() == 0)
                continue;
            const int32_t item = menu->addItem(name, nullptr, -1);
            menu->setSubmenu(item, std::move(submenu));
        }
        for (const std::string& name : files)
            menu->addItem(name, nullptr, -1);
    }
    // Removes this folder again, so ancestors holds the chain from the root and not its siblings.
    // A folder reached through two sibling links is therefore listed under both.
    ancestors.pop_back();
    return found;
}

} // namespace

bool SourceForm::scanInstrumentFolder(const LocationPath& folder, vgl::PopupList* menu)
{
    std::vector<std::string> ancestors;
    return scanFolder(folder, menu, ancestors);
}

// The two commands carry their own ids, while load list entries are added with -1 and are told
// apart by their names. Without a library folder the scan adds nothing, and the menu ends at the
// separator.
void SourceForm::rebuildInstrumentMenu()
{
    if (!mInstrumentMenu)
        return;
    vgl::PopupList& menu = mInstrumentMenu->menu();
    menu.clear();
    menu.addItem("Delete Instrument", nullptr, kDeleteInstrumentItem);
    menu.addItem("Save Instrument", nullptr, kSaveInstrumentItem);
    menu.addSeparator();
    scanInstrumentFolder(instrumentsFolder(), &menu);
}

// Rebuilds the path from the menu names, asks about unsaved edits, then loads under the engine
// lock. The question comes before the lock, so the engine is not held while the user decides, and
// a refusal leaves the slot untouched.
void SourceForm::loadFromList(int32_t slot, const std::vector<std::string>& names, bool batch)
{
    EngineEditor* eng = engine();
    MainPanel* panel = mainPanel();
    const LocationPath folder = instrumentsFolder();
    if (!eng || !panel || names.empty() || folder.isEmpty())
        return;
    // Only an edit can be lost: an instrument as loaded or saved is on disk.
    const bool edited = eng->patchFiles().instrumentEdited(slot);
    if (edited && ask("Discard changes to your current instrument?") != kReplyOk)
        return;
    LocationPath file = folder;
    // Names before the last are folders and the last is the file: {"Drums", "Kit"} becomes
    // Drums/Kit.qzi below the instruments folder.
    for (size_t i = 0; i + 1 < names.size(); ++i)
        file.append(LocationPath::fromName(String(names[i].c_str()), true));
    file.append(LocationPath::fromName(String((names.back() + "." + kInstrumentExtension).c_str()), false));

    FormEditLock lock = lockEngine();
    if (!lock)
        return;
    panel->setInactive(true);
    PatchLoadOptions options;
    options.batch = batch;
    const int32_t status = eng->patchFiles().loadPatch(slot, file, options);
    panel->setInactive(false);
    // Runs after a failed load too, if the slot holds an instrument. The channel word is the slot
    // number plus one, so slot 0 gets 1.
    if (eng->instrument(slot)) {
        setInstrumentParameter(slot, ParameterId::midi_channel, parameterWord(slot + 1), -1, -1, 0);
        // The slot's channel is the form's, not an edit of the instrument.
        if (status == kDispatchLoaded || !edited)
            eng->patchFiles().markInstrumentLoaded(slot);
    }
    // Released before the slot is selected and before a message box can wait on the user.
    lock.release();
    selectSlot(slot);
    // The dispatcher reports a patch too new itself; the user cancelled the
    // others or should hear why nothing loaded.
    if (status != kDispatchLoaded && status != kDispatchCancelled && status != kDispatchNewerVersion) {
        const std::string& why = eng->patchFiles().lastError();
        MessageBoxRequest{}.show(why.empty() ? "could not load instrument!" : why, kIconStop | kButtonsOk);
    }
}

void SourceForm::newInstrument(int32_t slot)
{
    EngineEditor* eng = engine();
    if (!eng || !eng->instrument(slot))
        return;
    MainPanel* panel = mainPanel();
    if (panel)
        panel->setInactive(true);
    if (ask("New Instrument?") != kReplyOk)
        return;
    // The current zone is dropped before the slot is cleared, so the selection does not refer to a
    // zone of the instrument being removed.
    setCurrentZone(slot, nullptr, true);
    if (eng->clearInstrumentSlot(slot) != 0) {
        if (panel)
            panel->setInactive(false);
        return;
    }
    selectSlot(-1);
    // The new instrument goes into a free slot chosen by the engine, which need not be the one
    // just cleared, so the steps below use created instead of slot. If there is no instrument
    // there, the selection stays at -1.
    const int32_t created = eng->createInstrumentInFreeSlot();
    const Instrument* instrument = eng->instrument(created);
    if (instrument) {
        eng->patchFiles().convertToFeatureSet(created);
        eng->renameInstrument(created, String("New Instrument"));
        setCurrentZone(created, nullptr, true);
        selectSlot(created);
    }
    if (panel)
        panel->setInactive(false);
}

// Runs the save dialog first and takes the engine lock afterwards. The result of savePatch is
// negative on failure, zero on a plain save and positive for the number of name conflicts
// resolved, which still counts as success.
bool SourceForm::saveInstrument(int32_t slot)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng ? eng->instrument(slot) : nullptr;
    if (!instrument)
        return false;
    SaveOptions options;
    // Remembered options are loaded first, because the kind, owner window and initial folder set
    // below must override them.
    options.loadRemembered();
    options.kind = SaveOptions::kSaveInstrumentWithMode;
    if (MainPanel* panel = mainPanel(); panel && panel->window())
        options.ownerWindow = reinterpret_cast<void*>(uintptr_t(panel->window()->hwnd()));
    options.initialFolder = instrumentsFolder().toNativeText();
    String name = instrument->name;
    // The instrument's name is offered as the file name, so characters a file name cannot hold
    // have to go. This changes the local copy, not the instrument.
    name.makeFileNameSafe(true);
    if (!options.run(name))
        return false;
    LocationPath target;
    target.parseNative(options.resultPath.c_str(), kStyleNative);

    FormEditLock lock = lockEngine();
    if (!lock)
        return false;
    const LocationPath folder = target.directory();
    // Stored before saving, so the folder is remembered even when the save fails.
    lastLoadSavePath() = folder;
    // The instrument takes the file's name once the save succeeded.
    const int32_t result = eng->patchFiles().savePatch(slot, target, patchSaveMode(options.saveMode),
                                                        options.absoluteSamplePaths,
                                                        options.sampleSubfolder.isEmpty()
                                                            ? std::string()
                                                            : std::string(options.sampleSubfolder.c_str()));
    // The saved file may lie below the instruments folder, so the load list is scanned again.
    rebuildInstrumentMenu();
    lock.release();
    if (result < 0) {
        MessageBoxRequest{}.show("could not save patch!", kIconStop | kButtonsOk);
    } else if (result > 0) {
        char text[64];
        std::snprintf(text, sizeof(text), "%d name conflicts resolved!", int(result));
        MessageBoxRequest{}.show(text, kIconInformation | kButtonsOk);
    }
    return result >= 0;
}

void SourceForm::removeContextZone()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || instrument->numZones < 1)
        return;
    const Zone* const zone = instrument->zone(contextZone() >= 0 ? contextZone() : currentZone());
    if (!zone)
        return;
    // The index serves to leave the zone itself out of the count of slices linked to it.
    const int32_t index = instrument->indexOfZone(zone);
    int32_t linked = 0;
    for (int32_t i = 0; i < instrument->numZones; ++i)
        if (i != index && eng->linkedZoneMaster(slot, i) == zone)
            ++linked;
    char question[96];
    if (linked == 0)
        std::snprintf(question, sizeof(question), "Remove current Zone?");
    else
        std::snprintf(question, sizeof(question), "Warning: Current Zone has %d mapped slices. Remove Zone?",
                      int(linked));
    if (ask(question) != kReplyOk)
        return;
    if (linked > 0) {
        bool removed = true;
        // A removal shifts the indices behind it, so the search starts over after each one. It
        // ends when a full pass removes nothing, which also covers slices the engine refuses to
        // remove. The slices go before their master because the match compares against the
        // master's pointer.
        while (removed) {
            removed = false;
            for (int32_t i = 0; i < instrument->numZones; ++i) {
                if (instrument->zone(i) != zone && eng->linkedZoneMaster(slot, i) == zone
                    && eng->removeZone(slot, i) == 0) {
                    removed = true;
                    break;
                }
            }
        }
    }
    // The slice zones removed before it moved the zone's index.
    const int32_t group = zone->groupIdx;
    eng->removeZone(slot, instrument->indexOfZone(zone));
    eng->deleteGroup(slot, group);
    // With no zones left the whole instrument is cleared and no slot stays selected. Otherwise
    // zone 0 and group 0 become current, since the old indices may now name something else.
    if (instrument->numZones == 0) {
        setCurrentZone(slot, nullptr, true);
        eng->clearInstrumentSlot(slot);
        selectSlot(-1);
    } else {
        eng->setCurrentZone(slot, 0);
        setCurrentGroup(0);
        eng->setEditGroup(slot, 0);
    }
    // The context zone is an index, and the removals above may have made it stale.
    setContextZone(-1);
    EditorForm::refresh(kRefreshAll);
}

} // namespace dorvel
