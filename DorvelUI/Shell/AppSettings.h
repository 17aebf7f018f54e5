#pragma once

#include "DorvelUI/Shell/Edition.h"

#include "Engine/Samples/StreamingSettings.h"
#include "Engine/Patch/Conversion/Variant0Conversion.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/LocationPath.h"

#include <array>
#include <cstdint>
#include <string>

class EngineEditor;
class FavouritesTree;
class SettingsStore;

namespace dorvel {

// The program's options, window and dialog states and streaming values,
// read from the settings store once at start-up and written back once at
// exit; in between the program reads and changes them here. Each member
// bears the name of its stored value (lowerCamelCase; "width_A" is widthA,
// "Window.PositionX" windowPositionX, "InstallDir" installDir). The
// initial values are the defaults a first start gets.
//
// A few settings live where the lower layers keep them for the whole
// process, so that the program and the loaders share one copy: the folder
// of the last load (lastLoadSavePath() below), the missing-sample search's
// "autoSearchNonInteractive", the save dialog's remembered "saveDlgMode"
// and "saveDlgAbsolutePaths", and the sample memory's "disableMemoryPaging"
// and file opening's "disableOSDiskCache". The settings load and save them
// there.
struct AppSettings {
    // Folders and files. A library folder that cannot be read is the
    // default one (defaultLibraryFolder), and "[not set]" only without one.
    std::string installDir;
    std::string contentDir = kContentDirNotSet;
    // Read, never written: an installer's value survives every run.
    std::string contentFile = kLibraryFileName;
    std::string waveEditorAppPath;

    bool showBrowser = true;
    bool showRack = true;
    bool localOff = false;
    bool useStdCCs = false;
    bool skipBypassedModules = true;
    bool showSampleNames = true;
    bool autoSelectGroups = true;
    bool showCrossfades = true;
    bool catchHostKeyboard = false;
    bool catchHostMouseWheel = false;
    bool lockEditor = false;
    bool showWAV = true;
    bool showSD2 = true;
    bool showAIFF = true;
    bool showREX = true;
    bool showSND = false;
    bool showQZI = true;
    bool showQZM = true;
    bool showKIT = true;
    bool showLM4 = false;
    bool showEXS = true;
    bool showFXP = true;
    bool showINS = true;
    bool showBNK = true;
    bool showUnknown = false;
    bool safetyChecks = true;
    bool enableDefaultClick = true;
    bool useLog2Zoom = false;
    bool useLargeBrowserFont = false;
    bool showNetworkDrivesInBrowser = true;
    bool seekRemovableMedia = false;
    bool inflateSamplesTo32Bit = false;
    bool autoCombineImportedSamples = true;
    bool doubleClickOnSampleCreatesInstrument = true;
    bool useSampleIconForAudition = false;
    bool bypassFilterGiga = true;
    bool ignoreDuplicateChunks = true;
    bool autoMuteNewInstrument = false;
    bool autoEnableFX = true;
    bool useGroupOutput = false;
    bool showKeyboardMapping = true;
    bool sliceDlgCreateEnv = true;
    bool sliceDlgSaveMIDI = true;
    bool sliceDlgSetStartCtit = false;
    bool sliceDlgSetIntOnly = false;
    int32_t sliceDlgMappingBaseKey = 36;
    int32_t sliceDlgMeasureNom = 4;
    int32_t sliceDlgMeasureDenom = 4;
    int32_t idxCurOptionPane = 1;

    // Column widths of the browser lists.
    int32_t widthFBColumn1 = 113;
    int32_t widthFBColumn2 = 52;
    int32_t widthFBColumn3 = 36;
    int32_t widthGLColumn1 = 113;
    int32_t widthGLColumn2 = 52;
    int32_t widthZLColumn1 = 95;
    int32_t widthZLColumn2 = 36;
    int32_t widthZLColumn3 = 36;
    int32_t widthZLColumn4 = 36;
    int32_t widthMLColumn1 = 100;
    int32_t widthMLColumn2 = 50;
    int32_t widthMLColumn3 = 40;
    int32_t widthVLColumn1 = 80;
    int32_t widthVLColumn2 = 40;
    int32_t widthVLColumn3 = 40;
    int32_t widthVLColumn4 = 40;
    int32_t widthVLColumn5 = 40;
    int32_t widthVLColumn6 = 40;

    int32_t defaultRootKey = 60;
    // The three view sizes and the one in use (1..3).
    int32_t lastViewSize = 1;
    int32_t widthA = 800;
    int32_t heightA = 600;
    int32_t widthB = 908;
    int32_t heightB = 640;
    int32_t widthC = 1020;
    int32_t heightC = 706;

    // What the engine follows.
    int32_t cpuThrottleThreshold = 100; // percent of the processor
    int32_t pedalMode = 4;
    int32_t soloMode = 0;
    int32_t previewVolume = 0; // 6 dB down per 100
    float globalVelocity = 0.5f;
    int32_t globalVoiceLimit = 256;
    int32_t globalKeyrangeMin = 0;
    int32_t globalKeyrangeMax = 127;
    int32_t globalMidiChannel = 0;
    int32_t globalTranspose = 0;
    bool showSystemInfos = true;

    // "masterTune" (tenths of a cent, 2000 no detune) held as the frequency
    // factor the engine multiplies every voice's pitch by.
    float masterTuneFactor = 1.0f;
    // "pitchBendRange" (semitones) held in octaves.
    float pitchBendRangeOctaves = 2.0f / 12.0f;

    // Output counts; the engine renders into the ones taken at start-up.
    int32_t numOutMono = 0;
    int32_t numOutStereo = 8;
    int32_t activeOutMono = 0;
    int32_t activeOutStereo = 8;
    // The host parameters bound to an instrument: fixed by this edition at
    // every load, never read from the store nor written to it.
    int32_t numAutomatableParameters = kEditionAutomatableParameters;

    // Streaming from disk.
    int32_t numVoicesHSX = kFirstRunStreamVoices;
    int32_t bufferSizeHSX = HsxSettings::kDefaultBufferSize;
    int32_t bufferSizeVoiceHSX = HsxSettings::kDefaultVoiceBufferSize;
    // Off unless the user turns it on, as the engine's streamer starts.
    bool enableHSX = false;
    // "activateHSXOnLoad_" and the format's name, by HsxFormat.
    std::array<bool, kHsxFormatCount> activateHSXOnLoad{};

    bool activateComputerKeyboard = true;
    bool cloneNewGroup = true;
    bool latchMidiMode = false;
    bool keyFollow = true;
    bool midiClockOut = false;
    bool midiClockIn = false;
    int32_t windowPositionX = 0;
    int32_t windowPositionY = 0;
    bool sarvindSavesPatchesAsV070 = false;

    static constexpr const char* kContentDirNotSet = "[not set]";
    // The unit of the streaming buffer sizes, and the most a size may hold.
    static constexpr int32_t kStreamBufferUnit = kStreamSizeUnit;
    static constexpr int32_t kMaxStreamBufferUnits = kMaxStreamSizeSetting / kStreamSizeUnit;

    AppSettings();
};

// The stored master tune: tenths of a cent, 2000 for no detune.
inline constexpr int32_t kMasterTuneSettingCentre = 2000;
inline constexpr int32_t kMasterTuneSettingMax = 4000;
// The longest text setting read; a longer stored text reads as missing.
inline constexpr size_t kMaxSettingTextLength = 4095;

// The settings of the process.
AppSettings& appSettings();

// Reads every setting from the program's settings store (defaults where the
// store holds nothing or nothing sensible) and the favourites tree; with no
// store every setting takes its default. Sets the process-wide values of
// the lower layers that live there (see AppSettings).
void loadSettings();
// Writes every setting and the favourites tree (where the program changed
// it since it was loaded or last written) back to the user's key and saves
// the settings file once: what this run changed goes onto the file as it
// stands (another copy of the program, the library tool or an edit may have
// stored since). A setting the program did not change since it loaded or
// last stored the settings is no change, also where the program filled in
// a value of its own (a default for a value it could not take, the default
// library folder): one the file held stays as the file holds it, and one it
// held none of goes onto the file only where that still holds none, so that
// after a first run every setting is there. A damaged file is written afresh
// with the program's values, and streaming values the load reduced are
// stored reduced, as the program told. What the user is to be told, or
// empty when everything was stored: a save that failed (the file then stays
// as it was, and nothing this run changed is stored by a later flush), or
// settings a full file had no room for (told apart from a save that stored
// none of them, which leaves the file as it was; either way a setting not
// stored stays as the file held it).
std::string saveSettings();
// At exit, after the save: empties the sample search folders this run
// remembered (the loaders keep them, importSettings().recentSampleFolders;
// they are never stored), the last load folder and the favourites tree.
void freeSettingLists();
// Whether the settings file could not be read whole at the last load, or
// held a value no writer stores (a streaming size or count below zero), so
// that some settings took their defaults; the program says so. Of such a
// file only the program's own key is kept, and of that only the values and
// keys the program reads or writes, wherever junk put them (junk inside it
// would take the room of its own): the next save writes it afresh and keeps
// the damaged file aside.
bool settingsFileWasDamaged();
// What the last load took away from the stored streaming settings, a line
// each (they asked for more than the program streams with); empty when
// they were taken as stored. The program says so.
const std::string& streamingSettingsReduced();
// Where the damaged settings file is kept (kept there when the settings
// are first written); empty when it was not damaged.
std::string damagedSettingsCopy();

// Hands the engine and the loaders every setting they follow: pedal mode,
// preview volume, standard controllers, processor guard, local off, 32-bit
// samples, dropping bypassed modules on load, master tune, MIDI clock out,
// the importers' and the missing-sample search's places, and streaming.
// Called once the engine exists and again whenever the settings changed;
// user-interface thread.
void applySettingsToEngine(EngineEditor& engine);

// The master tune between its stored form and its factor.
void setMasterTuneFromSetting(int32_t value);
int32_t masterTuneSettingValue();

// The library: its folder ("ContentDir", its last element always a
// folder), its content file ("ContentFile") and the container file in it.
LocationPath libraryFolderPath();
LocationPath libraryContentFilePath();
LocationPath libraryContainerPath();
void setLibraryFolder(LocationPath folder);
// The installation's "default" folder.
LocationPath installDefaultFolderPath();

// The folder of the last loaded or imported file, shared with the loaders.
LocationPath& lastLoadSavePath();

// The user's favourites, loaded and saved with the settings.
FavouritesTree& favouritesTree();

} // namespace dorvel
