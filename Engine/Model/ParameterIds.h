/*
 * Fixes the integer ids by which code picks one setting of the instrument model; there is no
 * run-time state here, just compile-time constants. The ids fall in two bands. Those up to 158
 * have a labelled row with a curve in ParameterMapping.cpp, apart from filter_eq_first, while
 * those from 166 on lie past its 164 rows and have no curve. Adding kNormalisedParameterBase asks
 * for the same setting as a position 0..1: cutoff 2 becomes 280 and the highest id 277 becomes
 * 555, so the plain and normalised ranges never overlap. Numbers are skipped between groups, so a
 * loop over a range meets ids without a name.
 */
#pragma once

#include <cstdint>

// The parameter ids of the instrument model, each by the name of its row in
// the parameter table (ParameterTable.cpp builds its rows from these names,
// so a name and its row cannot part). The numbers are those that patch
// files, automation tags and the normalised form (id + 278) store: never
// renumber them.

constexpr int kNumParameterIds = 278;
// An id of kNormalisedParameterBase or more is the normalised form of
// id - kNormalisedParameterBase.
constexpr int kNormalisedParameterBase = 278;

namespace ParameterId {

// Filter and equaliser.
inline constexpr int32_t cutoff = 2;
inline constexpr int32_t resonance = 3;
// The lettered ids do not line up: shift and reso exist for B and C without an A, while type and
// byp have all three. One base plus a filter index therefore does not work across these sets.
inline constexpr int32_t filter_shiftB = 5;
inline constexpr int32_t filter_shiftC = 6;
inline constexpr int32_t filter_resB = 7;
inline constexpr int32_t filter_resC = 8;
inline constexpr int32_t filter_typeA = 9;
inline constexpr int32_t filter_typeB = 10;
inline constexpr int32_t filter_typeC = 11;
// A continuous setting in spite of its name: its row is labelled "Amt. 1" and runs 0..1, shown as
// 0..100 %. filter_bypass (185) is a separate id without a curve.
inline constexpr int32_t filter_bypA = 12;
inline constexpr int32_t filter_bypB = 13;
inline constexpr int32_t filter_bypC = 14;
inline constexpr int32_t filter_gain = 15;
// Lies inside the tagged range but has no labelled row, so AutomationParameterTable finds no
// mapping for it and hands a value back unchanged.
inline constexpr int32_t filter_eq_first = 17;
inline constexpr int32_t freq1 = 18;
// The three bands repeat with a stride of 3 in the order freq, bw, gain, so band b (0..2) has its
// bandwidth at 19 + 3 * b; bw3 is 19 + 6 = 25.
inline constexpr int32_t bw1 = 19;
inline constexpr int32_t gain1 = 20;
inline constexpr int32_t freq2 = 21;
inline constexpr int32_t bw2 = 22;
inline constexpr int32_t gain2 = 23;
inline constexpr int32_t freq3 = 24;
inline constexpr int32_t bw3 = 25;
inline constexpr int32_t gain3 = 26;
// Past the 164 rows of the curve table, as are the other ids from 166 up: no position, range or
// display text can be derived for them there.
inline constexpr int32_t filter_type = 184;
inline constexpr int32_t filter_bypass = 185;
inline constexpr int32_t filter_order = 186;

// Grain and playback.
inline constexpr int32_t smooth = 30;
inline constexpr int32_t formant = 31;
// The raw value is a factor from 0 to 8 with 1 at position 0.5; the display multiplies it by 100.
inline constexpr int32_t speed = 32;
inline constexpr int32_t grain_length = 33;
inline constexpr int32_t slice_attack = 34;
inline constexpr int32_t slice_release = 35;
// Counted in samples (100..5000), unlike grain_length, slice_attack and slice_release just before
// it, which are in milliseconds.
inline constexpr int32_t transient_size = 36;
inline constexpr int32_t grain_mode = 189;
inline constexpr int32_t hi_quality = 190;
inline constexpr int32_t dc_filter = 191;
inline constexpr int32_t grain_retrigger = 192;
inline constexpr int32_t speed_note_value = 193;
inline constexpr int32_t slice_auto_play = 194;
inline constexpr int32_t analysis_grain_size = 195;
inline constexpr int32_t transient_copy = 196;

// Insert effects.
inline constexpr int32_t drive = 40;
inline constexpr int32_t damping = 41;
inline constexpr int32_t dist_output = 42;
inline constexpr int32_t bits = 45;
inline constexpr int32_t frequency = 46;
// Its row tops out at 0 dB, so the raw gain runs 0..1, whereas the output ids of the insert
// effects reach 24 dB, a gain of 16.
inline constexpr int32_t noiseLevel = 47;
inline constexpr int32_t noiseColor = 48;
inline constexpr int32_t lowfi_output = 49;
inline constexpr int32_t stereo = 52;
inline constexpr int32_t stereo_output = 53;
inline constexpr int32_t inverter_output = 56;
inline constexpr int32_t shape = 59;
inline constexpr int32_t waveshaper_output = 60;
inline constexpr int32_t comp_attack = 63;
inline constexpr int32_t comp_decay = 64;
inline constexpr int32_t threshold = 65;
// The raw value falls as the position rises: position 0 gives 1 and position 1 gives 0.04. Code
// that compares raw ratios must expect that direction.
inline constexpr int32_t ratio = 66;
inline constexpr int32_t compressor_output = 67;
inline constexpr int32_t waveshaper_bypass = 212;
inline constexpr int32_t waveshaper_order = 213;
inline constexpr int32_t stereo_bypass = 214;
inline constexpr int32_t stereo_order = 215;
inline constexpr int32_t dist_type = 216;
inline constexpr int32_t dist_bypass = 217;
inline constexpr int32_t dist_order = 218;
inline constexpr int32_t lowfi_bypass = 219;
inline constexpr int32_t lowfi_order = 220;
inline constexpr int32_t comp_bypass = 221;
inline constexpr int32_t comp_stereo_link = 222;
inline constexpr int32_t comp_model = 223;
inline constexpr int32_t comp_order = 224;
inline constexpr int32_t inverter_bypass = 225;
inline constexpr int32_t inverter_phase = 226;
inline constexpr int32_t inverter_panorama = 227;
inline constexpr int32_t inverter_order = 228;

// Send effects.
inline constexpr int32_t ch_depth = 72;
inline constexpr int32_t ch_speed = 73;
inline constexpr int32_t ch_phase = 74;
inline constexpr int32_t ch_return = 75;
inline constexpr int32_t fl_depth = 78;
inline constexpr int32_t fl_speed = 79;
inline constexpr int32_t fl_phase = 80;
inline constexpr int32_t fl_feedback = 81;
inline constexpr int32_t fl_color = 82;
inline constexpr int32_t fl_return = 83;
inline constexpr int32_t ph_depth = 86;
inline constexpr int32_t ph_speed = 87;
inline constexpr int32_t ph_phase = 88;
inline constexpr int32_t ph_feedback = 89;
inline constexpr int32_t ph_return = 90;
inline constexpr int32_t rv_predelay = 93;
inline constexpr int32_t rv_size = 94;
inline constexpr int32_t rv_colour = 95;
inline constexpr int32_t rv_stereo = 96;
inline constexpr int32_t rv_damping = 97;
inline constexpr int32_t rv_return = 98;
inline constexpr int32_t dl_time = 101;
inline constexpr int32_t dl_damping = 102;
inline constexpr int32_t dl_pan = 103;
inline constexpr int32_t dl_feedback = 104;
inline constexpr int32_t dl_return = 105;
inline constexpr int32_t ch_bypass = 231;
inline constexpr int32_t fl_bypass = 232;
inline constexpr int32_t ph_bypass = 233;
// From here the bypass order is delay then reverb, while the send ids have reverb (112) before
// delay (113). Adding 122 to a send id gives the right bypass for chorus, flanger and phaser but
// swaps these two.
inline constexpr int32_t dl_bypass = 234;
inline constexpr int32_t rv_bypass = 235;
inline constexpr int32_t ch_note_value = 236;
inline constexpr int32_t fl_note_value = 237;
inline constexpr int32_t ph_note_value = 238;
// The last of the send note values: each is its effect's bypass id plus 5, here 234 + 5. Reverb
// has none, and 240 is unnamed.
inline constexpr int32_t dl_note_value = 239;

// A group's send levels.
inline constexpr int32_t ch_send = 109;
inline constexpr int32_t fl_send = 110;
inline constexpr int32_t ph_send = 111;
inline constexpr int32_t rv_send = 112;
inline constexpr int32_t dl_send = 113;

// Level, pan, tune and settings.
inline constexpr int32_t volume = 116;
// The raw value is the position itself, 0..1 with the centre at 0.5; only the display form runs
// -100..100.
inline constexpr int32_t pan = 117;
// The raw value is a pitch factor, not semitones: -12, 0 and 12 semitones are stored as 0.5, 1 and
// 2.
inline constexpr int32_t tune = 118;
inline constexpr int32_t reverse = 166;
inline constexpr int32_t output = 167;
inline constexpr int32_t transpose = 168;
inline constexpr int32_t low_key = 169;
inline constexpr int32_t high_key = 170;
inline constexpr int32_t voice_group = 171;
inline constexpr int32_t midi_channel = 172;
inline constexpr int32_t key_tracking = 173;
inline constexpr int32_t release_trigger = 174;
inline constexpr int32_t rls_trig_counter = 175;
inline constexpr int32_t release_trigger_note_mono = 176;

// Internal modulators.
inline constexpr int32_t atkCurve = 122;
inline constexpr int32_t attack = 123;
inline constexpr int32_t hold = 124;
inline constexpr int32_t decay = 125;
inline constexpr int32_t sustain = 126;
inline constexpr int32_t release = 127;
inline constexpr int32_t decay1 = 130;
// The row's name is "break", which C++ keeps for itself.
inline constexpr int32_t break_level = 131;
inline constexpr int32_t decay2 = 132;
inline constexpr int32_t glide_coef = 135;
inline constexpr int32_t lfo_delay = 138;
inline constexpr int32_t lfo_sine = 139;
inline constexpr int32_t lfo_rect = 140;
inline constexpr int32_t lfo_tri = 141;
inline constexpr int32_t lfo_saw = 142;
inline constexpr int32_t lfo_rand = 143;
inline constexpr int32_t envf_attack = 146;
inline constexpr int32_t envf_release = 147;
inline constexpr int32_t envf_gain_boost = 148;
inline constexpr int32_t envf_adaption = 149;
// Signed, -1..1, with a curve that is flat around zero, so a small move of a knob near its centre
// hardly changes the amount.
inline constexpr int32_t intmod_intensity = 152;
inline constexpr int32_t intmod_frequency = 153;
inline constexpr int32_t intmod_pulsewidth = 154;
inline constexpr int32_t intmod_type = 242;
inline constexpr int32_t intmod_subtype = 243;
inline constexpr int32_t intmod_bypass = 244;
inline constexpr int32_t intmod_target = 245;
inline constexpr int32_t intmod_target_mod_idx = 246;
inline constexpr int32_t intmod_frequency_note_value = 247;
inline constexpr int32_t intmod_retrigger = 248;
inline constexpr int32_t lfo_delay_note_value = 250;
inline constexpr int32_t lfo_wave = 251;
inline constexpr int32_t attack_note_value = 252;
// Decay comes before hold here, but hold (124) comes before decay (125) among the times. A fixed
// distance from the time ids would pair the wrong two.
inline constexpr int32_t decay_note_value = 253;
inline constexpr int32_t hold_note_value = 254;
inline constexpr int32_t release_note_value = 255;
inline constexpr int32_t decay1_note_value = 256;
inline constexpr int32_t decay2_note_value = 257;
inline constexpr int32_t kx9_stages = 258;
inline constexpr int32_t tempo_sync_refresh = 259;
inline constexpr int32_t arp_single_trigger = 260;
inline constexpr int32_t arp_step = 261;
inline constexpr int32_t arp_num_steps = 262;
inline constexpr int32_t glide_type = 263;
inline constexpr int32_t glide_note_value = 264;

// External modulators.
inline constexpr int32_t extmod_intensity = 158;
inline constexpr int32_t extmod_source = 267;
inline constexpr int32_t extmod_cc = 268;
inline constexpr int32_t extmod_table_point = 269;
inline constexpr int32_t extmod_table_point_clear = 270;
inline constexpr int32_t extmod_target = 271;
inline constexpr int32_t extmod_target_mod_idx = 272;
inline constexpr int32_t extmod_delay = 273;
inline constexpr int32_t extmod_use_table = 274;
inline constexpr int32_t extmod_flag = 275;

// Start criteria (the target index names the criterion).
inline constexpr int32_t sc_mode = 199;
inline constexpr int32_t sc_key_min = 200;
inline constexpr int32_t sc_key_max = 201;
inline constexpr int32_t sc_controller = 202;
inline constexpr int32_t sc_cc_min = 203;
inline constexpr int32_t sc_cc_max = 204;
inline constexpr int32_t sc_cycle_class = 205;
inline constexpr int32_t sc_slice_zone = 206;
inline constexpr int32_t sc_slice_zone_slice = 207;
inline constexpr int32_t sc_sequencer_only = 208;
inline constexpr int32_t sc_next_criteria = 209;

// Automation.
inline constexpr int32_t automation_value = 277;

} // namespace ParameterId

// Ids 2..158 are also automation target tags.
constexpr int kFirstTaggedParameter = ParameterId::cutoff;
// Both ends belong to the range. It also spans unnamed numbers such as 4, 16 and 27 to 29, so
// being in range does not prove that a mapping exists; look the id up as well.
constexpr int kLastTaggedParameter = ParameterId::extmod_intensity;
