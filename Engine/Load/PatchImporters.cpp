// The importers of foreign instrument formats, by load route. This table is
// the one place where an importer joins the load dispatcher: write a
// function of the PatchImporter shape that fills request.staging and answers
// a LoadStatus, and put it against its route below.

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Akai/AkaiImport.h"
#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Exs24/Exs24Import.h"
#include "Engine/Import/Giga/GigaImport.h"
#include "Engine/Import/Halion/HalionImport.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Import/Lm4/Lm4Import.h"
#include "Engine/Import/SampleCell/SampleCellBank.h"
#include "Engine/Import/SampleCell/SampleCellImport.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Import/Sf2/Sf2PresetEntry.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/Messages.h"
#include "platform/FileSystem.h"

namespace {

std::function<bool(double, const std::string&)> progressOf(ImportRequest& request)
{
    if (!request.progress)
        return {};
    PatchLoadProgress* progress = request.progress;
    return [progress](double fraction, const std::string& sampleName) {
        return !progress->update(sampleName.c_str(), fraction);
    };
}

// The engine as the SoundFont 2 entry sees it, pointed at the staging multi:
// nothing there is played, so the edit lock has nothing to do.
class StagingSf2Host final : public Sf2ImportHost {
public:
    explicit StagingSf2Host(ImportRequest& request) : mRequest(request), mProgress(progressOf(request)) {}
    Multi& multi() override { return mRequest.staging; }
    SamplePool* samplePool() override { return mRequest.pool; }
    bool suspend() override { return true; }
    void resume() override {}
    float sampleRate() const override { return mRequest.sampleRate; }
    float tempo() const override { return mRequest.songTempo; }
    ZoneSampleLoader& sampleLoader() override { return mRequest.samples; }
    void addDefaultControllers(int slot) override
    {
        if (Instrument* instrument = mRequest.staging.instrument(slot); instrument && mRequest.useStdCCs)
            addStandardControllers(*instrument, slot, mRequest.automation);
    }
    bool combineStereo() const override { return importSettings().combineStereo; }
    bool autoMuteNewInstrument() const override { return mRequest.autoMuteNewInstrument; }
    bool streamOnLoad() const override { return hsxActivateOnLoad(kHsxSf2); }
    int32_t streamBufferBytes() const override { return hsxBufferSize(); }
    std::string initialFolder() const override { return importSettings().initialFolder(); }
    void inform(const std::string& text) override { showMessageBox(text.c_str()); }
    bool progress(double fraction, const std::string& sampleName) override
    {
        return !mProgress || mProgress(fraction, sampleName);
    }

private:
    ImportRequest& mRequest;
    std::function<bool(double, const std::string&)> mProgress;
};

LoadStatus importSf2(ImportRequest& request)
{
    StagingSf2Host host(request);
    return static_cast<LoadStatus>(loadSf2Preset(host, request.slot, request.location, &request.error));
}

// The engine's rate and tempo and the load's progress, for every importer.
void takeRequest(ImportContext& context, ImportRequest& request, bool streamOnLoad)
{
    context.sampleRate = request.sampleRate;
    context.songTempo = request.songTempo;
    context.streamOnLoad = streamOnLoad;
    context.autoMuteNewInstrument = request.autoMuteNewInstrument;
    context.progress = progressOf(request);
}

// The importer's status; where its file could not be read, the request
// says why (a named pipe, a device, a folder, the system's cause).
LoadStatus importAnswer(ImportStatus status, const ImportContext& context, ImportRequest& request)
{
    if (status != ImportStatus::Imported && context.readError != 0)
        request.error = "The file cannot be read: " + platform::unreadableText(context.readError) + ".";
    return static_cast<LoadStatus>(status);
}

LoadStatus importExsFile(ImportRequest& request)
{
    ExsImportContext context(request.staging, request.slot, request.pool, request.samples);
    takeRequest(context, request, hsxActivateOnLoad(kHsxExs));
    return importAnswer(importExs(context, request.location), context, request);
}

SampleCellImportContext sampleCellContext(ImportRequest& request)
{
    SampleCellImportContext context(request.staging, request.slot, request.pool, request.samples);
    takeRequest(context, request, false);
    context.ask = [](const char* question) { return showMessageBox(question, kButtonsYesNo) == kAnswerYes; };
    context.inform = [](const char* message) { showMessageBox(message); };
    return context;
}

LoadStatus importSampleCell(ImportRequest& request)
{
    SampleCellImportContext context = sampleCellContext(request);
    return importAnswer(importSampleCellInstrument(context, request.location), context, request);
}

LoadStatus importSampleCellBankFile(ImportRequest& request)
{
    SampleCellImportContext instrument = sampleCellContext(request);
    // A missing instrument file is looked for with the open dialog, under
    // the name the bank gives it.
    const auto locate = [](const std::string& initialName) -> std::optional<std::string> {
        SaveOptions options;
        options.kind = SaveOptions::kOpenSampleCellInstrument;
        if (!options.run(String(initialName.c_str())))
            return std::nullopt;
        return std::string(options.resultPath.c_str());
    };
    SampleCellBankContext context{instrument, locate, {}};
    return importAnswer(importSampleCellBank(context, request.location), instrument, request);
}

LoadStatus importAkai(ImportRequest& request)
{
    // The disk interface is made on first use; it scans for drives then.
    createAkaiReader();
    AkaiImportContext context(request.staging, request.slot, request.pool, request.samples);
    takeRequest(context, request, hsxActivateOnLoad(kHsxAkai));
    context.combineStereo = importSettings().combineStereo;
    context.streamBufferBytes = hsxBufferSize();
    context.initialFolder = importSettings().initialFolder();
    context.message = [](const std::string& text) { showMessageBox(text.c_str()); };
    return static_cast<LoadStatus>(importAkaiProgram(context, request.location));
}

LoadStatus importGigaFile(ImportRequest& request)
{
    // One reader for the session: it keeps the last collection it read.
    static DlsReader reader;
    GigaImportContext context(request.staging, request.slot, request.pool, request.samples, reader);
    takeRequest(context, request, hsxActivateOnLoad(kHsxGiga));
    context.streamBufferSize = hsxBufferSize();
    context.initialFolder = importSettings().initialFolder();
    if (request.useStdCCs) {
        context.addDefaultControllers = [&request](int slot) {
            if (Instrument* instrument = request.staging.instrument(slot))
                addStandardControllers(*instrument, slot, request.automation);
        };
    }
    if (!gigaImportEnabled(context.editionFlags))
        request.error = "GigaStudio files cannot be loaded by this edition.";
    return static_cast<LoadStatus>(importGiga(context, request.location));
}

LoadStatus importLm4(ImportRequest& request)
{
    Lm4ImportContext context(request.staging, request.slot, request.pool, request.samples);
    takeRequest(context, request, hsxActivateOnLoad(kHsxLm4));
    const int status = importAnswer(importLm4Script(context, request.location), context, request);
    if (status == kDispatchLoaded)
        if (Instrument* instrument = request.staging.instrument(request.slot))
            instrument->sourceLocation = request.location;
    return static_cast<LoadStatus>(status);
}

LoadStatus importHalionFile(ImportRequest& request)
{
    HalionImportContext context(request.staging, request.slot, request.pool, request.samples);
    takeRequest(context, request, hsxActivateOnLoad(kHsxHalion));
    if (!(context.featureFlags & kFeatureHalionImport))
        request.error = "HALion programs cannot be loaded by this edition.";
    return static_cast<LoadStatus>(importHalion(context, request.location));
}

struct ImporterEntry {
    LoadRoute route;
    PatchImporter import;
};

// GigaStudio and HALion answer kDispatchFailed in this edition: their gates
// are closed.
constexpr ImporterEntry kImporters[] = {
    {LoadRoute::Akai, importAkai},
    {LoadRoute::Sf2, importSf2},
    {LoadRoute::Giga, importGigaFile},
    {LoadRoute::Lm4Script, importLm4},
    {LoadRoute::Halion, importHalionFile},
    {LoadRoute::Exs, importExsFile},
    {LoadRoute::SampleCellInstrument, importSampleCell},
    {LoadRoute::SampleCellBank, importSampleCellBankFile},
};

} // namespace

PatchImporter importerFor(LoadRoute route)
{
    for (const ImporterEntry& entry : kImporters)
        if (entry.route == route)
            return entry.import;
    return nullptr;
}
