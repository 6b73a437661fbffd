/* The host side of the de-esser: user settings in, the engine's parameter block and gain table out.
 * Pure functions over caller-owned records: no globals, no allocation, no I/O, so that the command-line
 * tool, the plugin and any other host compute exactly the same numbers from the same settings.
 * Callable from C and C++. */
#ifndef DEESS_DESIGN_H
#define DEESS_DESIGN_H

#include <stddef.h>

#include "DSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the detection band is formed around the sibilant frequency. */
typedef enum DeessDetection {
    DEESS_DETECT_BANDPASS = 0, /* a band of the given bandwidth centred on the frequency */
    DEESS_DETECT_HIGHPASS = 1  /* everything above the frequency */
} DeessDetection;

/* Where the reduction is applied. */
typedef enum DeessMode {
    DEESS_MODE_SPLIT =
        0,              /* upper band only; split below the sibilant frequency unless splitFrequency is set */
    DEESS_MODE_WIDE = 1 /* the whole signal */
} DeessMode;

/* What a user sets. deess_default_settings() fills every field; deess_validate() checks them.
 * Levels are those of a steady sine at the sibilant frequency (its amplitude in dBFS). */
typedef struct DeessSettings {
    double sampleRate;     /* Hz, 8000 to 192000 */
    double frequency;      /* sibilant frequency, Hz, 1000 up to below Nyquist; default 6500 (at most
                              0.3 x sampleRate) */
    double bandwidth;      /* detection band, octaves (band-pass only), 0 to 4, its -3 dB edges a half
                              bandwidth either side; default 1; 0 means use q; the upper edge must lie
                              below Nyquist */
    double q;              /* detection Q, 0.2 to 20, used when bandwidth is 0; default 0 */
    int detection;         /* DeessDetection; default high-pass */
    double thresholdDb;    /* dBFS, -80 to 0; default -30 */
    double ratio;          /* 1 to 100; default 10 */
    double rangeDb;        /* largest reduction heard at the sibilant frequency, dB, 0 to 40; default
                              12. A bound: beyond deess_range_ceiling_db() the design applies the ceiling
                              (DeessDesign.rangeInForceDb, deess_range_note()) */
    double kneeDb;         /* soft-knee width, dB, 0 to 24; default 3 */
    double attackMs;       /* whole chain, 63 % point, ms, 0 to 500; default 1 */
    double releaseMs;      /* whole chain, 63 % point, ms, 0 to 5000; default 20. Both are the time from a
                              step of a sine at the frequency, from 20 dB below to 12 dB above the
                              threshold and back, until the gain in dB has made 63 % of its change; a time
                              shorter than the detection filter and detector allow comes out at theirs */
    int mode;              /* DeessMode; default split */
    double splitFrequency; /* Hz, split mode only, 20 up to below Nyquist; 0 derives it from the
                              frequency and the range (where 90 % of the power at the frequency is in the
                              upper band, or more for a range that needs it); default 0 */
    int listen;            /* not 0: output the detection band instead; default 0 */
    int stereo;            /* DeessStereo (deess_settings.h): how a host runs two channels; default
                              linked. The parameter block does not depend on it */
    int delta;             /* not 0: the host outputs what the de-esser takes away, input minus output;
                              default 0. Not together with listen */
    int relative;          /* not 0: the threshold follows the voice's level (DeessVoice below),
                              relativeDb above it, with thresholdDb as its floor; default 0 */
    double relativeDb;     /* dB, -40 to 20: the threshold against the voice's level, both as levels
                              of a sine (a voice level is that of the sine with the same power); used
                              when relative is set; default -20 */
    int detectClicks;      /* not 0: clicks reach the detector as any sibilant; 0 (the default): the
                              host keeps them out (deess_clicks.h). The parameter block does not
                              depend on it */
} DeessSettings;

/* Error codes; deess_validate() and deess_design() also write a message naming the setting. */
typedef enum DeessStatus {
    DEESS_OK = 0,
    DEESS_BAD_SETTING = 1 /* a setting out of range or not finite */
} DeessStatus;

enum { DEESS_TABLE_SIZE = kMaxGainIndex + 1 }; /* entries of the gain table the design fills */

/* Besides the parameter block and the table, what a host needs to show the user. The table holds the
 * applied gain that is heard at the sibilant frequency as the static curve: exactly 1.0f up to the knee,
 * then the soft-knee, ratio and range curve (in split mode deeper than the curve, for the share of the
 * signal the split leaves alone), its last entry standing for the level where the range is reached (at
 * most +6 dBFS). */
typedef struct DeessDesign {
    ProcessParams params;          /* for the engine */
    float table[DEESS_TABLE_SIZE]; /* for the engine; tableOffset in params is 0 */
    double splitFrequency;         /* Hz, the split actually used (0 in wide mode) */
    double detectorScale;          /* envelope of a steady sine of amplitude 1 at the frequency: the
                                      detection-band level = envelope / detectorScale */
    double heardFraction;          /* power share h of the signal at the sibilant frequency in the upper
                                      band the gain scales: heard gain^2 = (1 - h) + h gain^2 */
    double thresholdDb;            /* the designed threshold (dBFS), the floor of a relative one */
    double voiceFloorPower;        /* relative mode: the voice's mean square at which the threshold meets
                                      its floor; 0 when the threshold is absolute */
    double voiceFalling;           /* the voice follower's fall per settle block */
    double rangeCeilingDb;         /* deess_range_ceiling_db() of the settings */
    double rangeInForceDb;         /* the range designed: rangeDb, or the ceiling where rangeDb is beyond
                                      it (0 with a ratio of 1, which reduces nothing) */
    double sampleRate;             /* Hz, the settings' */
    int clickGuard;                /* 1 unless detectClicks: 0 leaves every block's threshold to the voice */
    int reserved;                  /* 0; keeps the record free of padding on every target */
} DeessDesign;

/* The defaults above, for a sample rate. */
void deess_default_settings(DeessSettings* settings, double sampleRate);

/* Presets by name ("speech", "vocals", "gentle", "low-sibilants"): changes the fields the preset sets and
 * returns 0, or returns -1 for an unknown name and leaves the settings unchanged. */
int deess_apply_preset(DeessSettings* settings, const char* name);
/* The preset names, NULL-terminated, for help texts. */
const char* const* deess_preset_names(void);

/* Checks every setting. On failure writes one line naming the setting and why ("threshold: -90 dB is
 * below -80 dB") into message (if not NULL, truncated to size) and returns DEESS_BAD_SETTING. */
DeessStatus deess_validate(const DeessSettings* settings, char* message, size_t size);

/* Validates, then fills the design (leaving it untouched on failure). Same settings, same bits, on
 * 32-bit (SSE2) and 64-bit x86. It times the chain by simulating it: about a millisecond at 48 kHz, some
 * tens of milliseconds at 192 kHz with a low frequency and long times, so call it off the audio thread. */
DeessStatus deess_design(const DeessSettings* settings, DeessDesign* design, char* message, size_t size);

/* The largest range (dB) these settings deliver as heard at the sibilant frequency, whatever their own
 * rangeDb: in split mode what the split's share lets a gain be heard as, and in both modes how far the
 * static curve reaches within the gain table (its span above the knee, at most +6 dBFS). A range above
 * it is no error: deess_design() applies the ceiling instead and reports it as rangeInForceDb. 0 with a
 * ratio of 1 (which reduces nothing, and then takes any range); NAN when another setting is wrong. At
 * most the range's own limit, 40 dB. */
double deess_range_ceiling_db(const DeessSettings* settings);

/* Where the range asked is beyond the ceiling, writes the one line a host shows the user (the tool on
 * stderr) and returns 1: the ceiling and what sets it, the range in force, the changes that would
 * deliver the range asked (or raise the ceiling), and that a range within the ceiling silences the note.
 * Otherwise (and for settings deess_validate() refuses) writes an empty string and returns 0. */
int deess_range_note(const DeessSettings* settings, char* message, size_t size);

/* A new stream's state: filters at rest, unity gain (no fade-in), meters ready. */
void deess_init_state(ProcessState* state);

/* The smoothers run in single precision and stop a few thousand ulps short of unity: a smoother m with
 * release coefficient w stalls once (1 - m)(1 - w) rounds away. This sets a stalled smoother to exactly 1,
 * and only when the table gain at the stored envelope is exactly 1, so a reduction in progress is never
 * touched; the output is then bit-exact again, about ten release times after the last reduction. The
 * host calls it after every DEESS_SETTLE_FRAMES frames counted from the stream's start (cutting its
 * blocks there), which keeps the result independent of the host's block size. */
enum { DEESS_SETTLE_FRAMES = 64 };
void deess_settle_state(const DeessDesign* design, ProcessState* state);

/* The settling above for a host that runs the engine with its own copy of the parameter block (a
 * relative threshold changes tableScale there): params is the block the
 * calls before the settle point used. */
void deess_settle_state_params(const DeessDesign* design, const ProcessParams* params, ProcessState* state);

/* A relative threshold, followed by the host. Per stream, the host keeps a DeessVoice and its own copy
 * of design.params. At every settle point (each DEESS_SETTLE_FRAMES frames from the stream's start,
 * the start included), before the engine runs the block that begins there, the host passes that block's
 * input to deess_voice_measure (every channel), then calls deess_voice_follow with its copy and runs the
 * block with it; at the block's end it settles the state with deess_settle_state_params and that copy.
 *
 * The voice's level is the input's power, all channels together, per block: it rises at once to a
 * louder block and falls with a time constant of DEESS_VOICE_FALL_MS, slow enough to hold it through a
 * word's consonants and the gaps between words. Each block's own level counts before the block is
 * processed, so an onset after silence meets a threshold that already knows it. The threshold is
 * relativeDb above that level, never below thresholdDb (so pauses and noise are not de-essed). It
 * moves by scaling tableScale, the one word of the parameter block that shifts the whole static curve
 * along the level axis: the table stays as designed, and while the threshold is at its floor the block
 * is the designed one, bit for bit. The cost is two operations per sample and a square root per block,
 * nothing that depends on the settings. A host that cannot see a block before it plays it (a plugin
 * without latency) needs a block of delay to give the same result. */
enum { DEESS_VOICE_FALL_MS = 1000 };
/* The floor a host offers when the user asks for a relative threshold without an absolute one: low
 * enough that the threshold of a voice peaking at -30 dBFS still follows the voice, high enough that the
 * threshold does not follow the quiet stretches of a loud recording far down (nor a 16-bit file's
 * pauses). On the tests' 32 voices at -20 dB, peaks from -30 to 0 dBFS then reduce alike within 1 dB;
 * -60 dBFS took over from quiet voices at -30 dBFS, -75 dBFS let the threshold sink with quiet
 * stretches, each moving some voice by more than 1 dB. */
enum { DEESS_RELATIVE_FLOOR_DB = -72 };
typedef struct DeessVoice {
    double power;     /* followed mean square of the input (full scale 1) */
    double blockSum;  /* sum of squares measured for the coming block */
    double blockSize; /* samples measured for the coming block */
} DeessVoice;

/* A new stream: no voice yet, so the threshold starts at its floor. */
void deess_voice_init(DeessVoice* voice);
/* Adds count samples spaced stride apart (one channel of an interleaved buffer), float or 16-bit. */
void deess_voice_measure(DeessVoice* voice, const float* samples, ptrdiff_t stride, int32_t count);
void deess_voice_measure_int16(DeessVoice* voice, const int16_t* samples, ptrdiff_t stride, int32_t count);
/* At a settle point: follows the voice over the block measured and writes into params the tableScale
 * for that block (the design's own while the threshold is at its floor). An absolute design's params
 * are left alone (the voice is followed all the same). */
void deess_voice_follow(const DeessDesign* design, DeessVoice* voice, ProcessParams* params);
/* Writes into params the tableScale for the voice's level as followed so far, without following: for a
 * second design run beside the first on the same input (a crossfade), or a design taken mid-block. */
void deess_voice_apply(const DeessDesign* design, const DeessVoice* voice, ProcessParams* params);
/* The threshold in force for params (dBFS): the design's while absolute or at the floor. */
double deess_threshold_db(const DeessDesign* design, const ProcessParams* params);

/* Meters in the user's units: the reduction heard at the sibilant frequency for an applied gain (dB, 0 or
 * negative), and the detection-band level for an envelope value (dBFS). */
double deess_heard_reduction_db(const DeessDesign* design, double gain);
double deess_detector_level_db(const DeessDesign* design, double envelope);

#ifdef __cplusplus
}
#endif

#endif /* DEESS_DESIGN_H */
