/*
 * Holds the parameter numbering still. A hand-written list of numbers and names is checked against
 * what parameterName gives, and the count of rows that are not reserved is then checked against
 * the length of the list. The two checks need each other: the comparison finds a listed row that
 * was renamed or moved, the count finds a row added without an entry in the list. The second test
 * covers a name that differs from its id's spelling and fixes the range constants at compile time.
 */
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterTable.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// Every named parameter id with the number patch files, automation tags and
// the forms' writes carry: a name that moved to another number would read
// old patches wrongly.
struct NamedId {
    // A literal number, not a ParameterId constant: a constant would move along with a renumbering
    // and the comparison would still pass.
    int id;
    const char* name;
};

// The numbers rise with gaps, and the gaps are checked too: 4 and 27 to 29 have no entry, so those
// ids must be reserved or the count in the first test comes out too high. A new parameter needs an
// entry here in the same change.
const NamedId kNamedIds[] = {
    {2, "cutoff"}, {3, "resonance"}, {5, "filter_shiftB"}, {6, "filter_shiftC"}, {7, "filter_resB"},
    {8, "filter_resC"}, {9, "filter_typeA"}, {10, "filter_typeB"}, {11, "filter_typeC"}, {12, "filter_bypA"},
    {13, "filter_bypB"}, {14, "filter_bypC"}, {15, "filter_gain"}, {17, "filter_eq_first"}, {18, "freq1"},
    {19, "bw1"}, {20, "gain1"}, {21, "freq2"}, {22, "bw2"}, {23, "gain2"}, {24, "freq3"}, {25, "bw3"}, {26, "gain3"},
    {30, "smooth"}, {31, "formant"}, {32, "speed"}, {33, "grain_length"}, {34, "slice_attack"},
    {35, "slice_release"}, {36, "transient_size"}, {40, "drive"}, {41, "damping"}, {42, "dist_output"}, {45, "bits"},
    {46, "frequency"}, {47, "noiseLevel"}, {48, "noiseColor"}, {49, "lowfi_output"}, {52, "stereo"},
    {53, "stereo_output"}, {56, "inverter_output"}, {59, "shape"}, {60, "waveshaper_output"}, {63, "comp_attack"},
    {64, "comp_decay"}, {65, "threshold"}, {66, "ratio"}, {67, "compressor_output"}, {72, "ch_depth"},
    {73, "ch_speed"}, {74, "ch_phase"}, {75, "ch_return"}, {78, "fl_depth"}, {79, "fl_speed"}, {80, "fl_phase"},
    {81, "fl_feedback"}, {82, "fl_color"}, {83, "fl_return"}, {86, "ph_depth"}, {87, "ph_speed"}, {88, "ph_phase"},
    {89, "ph_feedback"}, {90, "ph_return"}, {93, "rv_predelay"}, {94, "rv_size"}, {95, "rv_colour"},
    {96, "rv_stereo"}, {97, "rv_damping"}, {98, "rv_return"}, {101, "dl_time"}, {102, "dl_damping"}, {103, "dl_pan"},
    {104, "dl_feedback"}, {105, "dl_return"}, {109, "ch_send"}, {110, "fl_send"}, {111, "ph_send"}, {112, "rv_send"},
    {113, "dl_send"}, {116, "volume"}, {117, "pan"}, {118, "tune"}, {122, "atkCurve"}, {123, "attack"},
    {124, "hold"}, {125, "decay"}, {126, "sustain"}, {127, "release"}, {130, "decay1"}, {131, "break"},
    {132, "decay2"}, {135, "glide_coef"}, {138, "lfo_delay"}, {139, "lfo_sine"}, {140, "lfo_rect"}, {141, "lfo_tri"},
    {142, "lfo_saw"}, {143, "lfo_rand"}, {146, "envf_attack"}, {147, "envf_release"}, {148, "envf_gain_boost"},
    {149, "envf_adaption"}, {152, "intmod_intensity"}, {153, "intmod_frequency"}, {154, "intmod_pulsewidth"},
    {158, "extmod_intensity"}, {166, "reverse"}, {167, "output"}, {168, "transpose"}, {169, "low_key"},
    {170, "high_key"}, {171, "voice_group"}, {172, "midi_channel"}, {173, "key_tracking"}, {174, "release_trigger"},
    {175, "rls_trig_counter"}, {176, "release_trigger_note_mono"}, {184, "filter_type"}, {185, "filter_bypass"},
    {186, "filter_order"}, {189, "grain_mode"}, {190, "hi_quality"}, {191, "dc_filter"}, {192, "grain_retrigger"},
    {193, "speed_note_value"}, {194, "slice_auto_play"}, {195, "analysis_grain_size"}, {196, "transient_copy"},
    {199, "sc_mode"}, {200, "sc_key_min"}, {201, "sc_key_max"}, {202, "sc_controller"}, {203, "sc_cc_min"},
    {204, "sc_cc_max"}, {205, "sc_cycle_class"}, {206, "sc_slice_zone"}, {207, "sc_slice_zone_slice"},
    {208, "sc_sequencer_only"}, {209, "sc_next_criteria"}, {212, "waveshaper_bypass"}, {213, "waveshaper_order"},
    {214, "stereo_bypass"}, {215, "stereo_order"}, {216, "dist_type"}, {217, "dist_bypass"}, {218, "dist_order"},
    {219, "lowfi_bypass"}, {220, "lowfi_order"}, {221, "comp_bypass"}, {222, "comp_stereo_link"},
    {223, "comp_model"}, {224, "comp_order"}, {225, "inverter_bypass"}, {226, "inverter_phase"},
    {227, "inverter_panorama"}, {228, "inverter_order"}, {231, "ch_bypass"}, {232, "fl_bypass"}, {233, "ph_bypass"},
    {234, "dl_bypass"}, {235, "rv_bypass"}, {236, "ch_note_value"}, {237, "fl_note_value"}, {238, "ph_note_value"},
    {239, "dl_note_value"}, {242, "intmod_type"}, {243, "intmod_subtype"}, {244, "intmod_bypass"},
    {245, "intmod_target"}, {246, "intmod_target_mod_idx"}, {247, "intmod_frequency_note_value"},
    {248, "intmod_retrigger"}, {250, "lfo_delay_note_value"}, {251, "lfo_wave"}, {252, "attack_note_value"},
    {253, "decay_note_value"}, {254, "hold_note_value"}, {255, "release_note_value"}, {256, "decay1_note_value"},
    {257, "decay2_note_value"}, {258, "kx9_stages"}, {259, "tempo_sync_refresh"}, {260, "arp_single_trigger"},
    {261, "arp_step"}, {262, "arp_num_steps"}, {263, "glide_type"}, {264, "glide_note_value"},
    {267, "extmod_source"}, {268, "extmod_cc"}, {269, "extmod_table_point"}, {270, "extmod_table_point_clear"},
    {271, "extmod_target"}, {272, "extmod_target_mod_idx"}, {273, "extmod_delay"}, {274, "extmod_use_table"},
    {275, "extmod_flag"}, {277, "automation_value"},
};

} // namespace

TEST(ParameterIdsTest, EveryNamedRowKeepsItsNumber)
{
    for (const NamedId& n : kNamedIds)
        EXPECT_STREQ(parameterName(n.id), n.name) << n.id;

    // Counts over the whole id range, 0 to 277, since the loop above looks at listed ids only and
    // cannot notice an extra row.
    int named = 0;
    for (int id = 0; id < kNumParameterIds; ++id)
        named += parameterDef(id).isReserved() ? 0 : 1;
    // The cast avoids comparing a signed with an unsigned number. An entry listed twice fails here
    // too, as it lengthens the list but not the count.
    EXPECT_EQ(named, int(std::size(kNamedIds)));
}

// The rows take their names from the ids' names, but for the one C++ keeps.
TEST(ParameterIdsTest, TheKeywordNamedRowKeepsItsName)
{
    // break is a C++ keyword and cannot be an enumerator, so the constant is break_level while the
    // row is still called break, as at 131 in the list.
    EXPECT_STREQ(parameterName(ParameterId::break_level), "break");
    // These bounds are cutoff and extmod_intensity in the list; a shift of either end stops the
    // build.
    static_assert(kFirstTaggedParameter == 2 && kLastTaggedParameter == 158);
    // automation_value, 277, has to stay the last id, which makes the count 278.
    static_assert(ParameterId::automation_value == kNumParameterIds - 1);
    // The base equals the id count, so numbers from the base up start one past the last plain id.
    static_assert(kNormalisedParameterBase == 278);
}
