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
    DEESS_MODE_SPLIT = 0, /* upper band only; split below the sibilant frequency unless splitFrequency is set */
    DEESS_MODE_WIDE = 1   /* the whole signal */
} DeessMode;

/* What a user sets. deess_default_settings() fills every field; deess_validate() checks them. */
typedef struct DeessSettings {
    double sampleRate;     /* Hz, 8000 to 192000 */
    double frequency;      /* sibilant frequency, Hz, below Nyquist; default 6000 */
    double bandwidth;      /* detection bandwidth, octaves (band-pass only); default 1; 0 means use q */
    double q;              /* detection Q, used when bandwidth is 0; default 0 */
    int detection;         /* DeessDetection; default band-pass */
    double thresholdDb;    /* dBFS, -80 to 0; default -30 */
    double ratio;          /* at least 1; default 4 */
    double rangeDb;        /* largest reduction, dB, 0 to 40; default 12 */
    double kneeDb;         /* soft-knee width, dB, 0 to 24; default 6 */
    double attackMs;       /* whole chain, 63 % point, ms, 0 to 500; default 1 */
    double releaseMs;      /* whole chain, 63 % point, ms, 0 to 5000; default 60 */
    int mode;              /* DeessMode; default split */
    double splitFrequency; /* Hz, split mode only; 0 derives it from the frequency; default 0 */
    int listen;            /* not 0: output the detection band instead; default 0 */
} DeessSettings;

/* Error codes; deess_validate() and deess_design() also write a message naming the setting. */
typedef enum DeessStatus {
    DEESS_OK = 0,
    DEESS_BAD_SETTING = 1 /* a setting out of range or not finite */
} DeessStatus;

enum { DEESS_TABLE_SIZE = kMaxGainIndex + 1 }; /* entries of the gain table the design fills */

/* Besides the parameter block and the table, what a host needs to show the user. */
typedef struct DeessDesign {
    ProcessParams params;            /* for the engine */
    float table[DEESS_TABLE_SIZE];   /* for the engine; tableOffset in params is 0 */
    double splitFrequency;           /* Hz, the split actually used (0 in wide mode) */
    double detectorScale;            /* detection-band level = envelope / detectorScale */
    double heardFraction;            /* share of the signal at the sibilant frequency that the gain scales */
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

/* Validates, then fills the design. Same settings, same bits, on every platform and compiler. */
DeessStatus deess_design(const DeessSettings* settings, DeessDesign* design, char* message, size_t size);

/* A new stream's state: filters at rest, unity gain (no fade-in), meters ready. */
void deess_init_state(ProcessState* state);

/* The smoothers run in single precision and stop a few thousand ulps short of unity; the host calls
 * this after every DEESS_SETTLE_FRAMES frames counted from the stream's start, so that the gain returns
 * to exactly 1 and the output to bit-exact transparency. Calling it at those fixed points (not at block
 * boundaries) keeps the result independent of the host's block size. */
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
