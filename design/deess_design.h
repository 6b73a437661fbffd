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
    double frequency;      /* sibilant frequency, Hz, 1000 up to below Nyquist; default 6000 (at most
                              0.3 x sampleRate) */
    double bandwidth;      /* detection band, octaves (band-pass only), 0 to 4, its -3 dB edges a half
                              bandwidth either side; default 1; 0 means use q; the upper edge must lie
                              below Nyquist */
    double q;              /* detection Q, 0.2 to 20, used when bandwidth is 0; default 0 */
    int detection;         /* DeessDetection; default band-pass */
    double thresholdDb;    /* dBFS, -80 to 0; default -30 */
    double ratio;          /* 1 to 100; default 4 */
    double rangeDb;        /* largest reduction heard at the sibilant frequency, dB, 0 to 40, at most
                              deess_range_ceiling_db(); default 12 */
    double kneeDb;         /* soft-knee width, dB, 0 to 24; default 6 */
    double attackMs;       /* whole chain, 63 % point, ms, 0 to 500; default 1 */
    double releaseMs;      /* whole chain, 63 % point, ms, 0 to 5000; default 60. Both are the time from a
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
} DeessDesign;

/* The defaults above, for a sample rate. */
void deess_default_settings(DeessSettings* settings, double sampleRate);

/* Presets by name ("speech", "vocals", "gentle"): changes the fields the preset sets and returns 0, or
 * returns -1 for an unknown name and leaves the settings unchanged. */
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
 * static curve reaches within the gain table (its span above the knee, at most +6 dBFS). deess_validate()
 * refuses a range above it with the ceiling and the way out; a host with a fixed-range control clamps the
 * range to it. 0 with a ratio of 1 (which reduces nothing, and then takes any range); NAN when another
 * setting is wrong. At most the range's own limit, 40 dB. */
double deess_range_ceiling_db(const DeessSettings* settings);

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

/* Meters in the user's units: the reduction heard at the sibilant frequency for an applied gain (dB, 0 or
 * negative), and the detection-band level for an envelope value (dBFS). */
double deess_heard_reduction_db(const DeessDesign* design, double gain);
double deess_detector_level_db(const DeessDesign* design, double envelope);

#ifdef __cplusplus
}
#endif

#endif /* DEESS_DESIGN_H */
