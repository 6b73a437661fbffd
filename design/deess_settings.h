/* Every user setting of the de-esser, described once: its name, the deess option, the Python keyword, the
 * unit, the limits, the default, a line of help and the DeessSettings field it sets. The command-line
 * tool's help, option parser and messages, the plugins' control ranges and clamps, and deess_validate()
 * all read this table, so that adding a setting means one new row and the code that uses it.
 * Constant data and pure functions: no globals that change, no allocation, no I/O. Callable from C and C++.
 *
 * Stable: rows, fields, flags and functions are only ever appended. */
#ifndef DEESS_SETTINGS_H
#define DEESS_SETTINGS_H

#include <stddef.h>

#include "deess_design.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rows, in the order of the table (and of --help). New settings are appended after the last. */
typedef enum DeessSettingId {
    DEESS_SETTING_FREQUENCY = 0,
    DEESS_SETTING_DETECTION = 1,
    DEESS_SETTING_BANDWIDTH = 2,
    DEESS_SETTING_Q = 3,
    DEESS_SETTING_THRESHOLD = 4,
    DEESS_SETTING_RATIO = 5,
    DEESS_SETTING_RANGE = 6,
    DEESS_SETTING_KNEE = 7,
    DEESS_SETTING_ATTACK = 8,
    DEESS_SETTING_RELEASE = 9,
    DEESS_SETTING_MODE = 10,
    DEESS_SETTING_SPLIT = 11,
    DEESS_SETTING_LISTEN = 12,
    DEESS_SETTING_STEREO = 13,
    DEESS_SETTING_DELTA = 14,
    DEESS_SETTING_THRESHOLD_MODE = 15,
    DEESS_SETTING_RELATIVE = 16,
    DEESS_SETTING_DETECT_CLICKS = 17
} DeessSettingId;

typedef enum DeessSettingKind {
    DEESS_KIND_NUMBER = 0, /* a real number from minimum to maximum */
    DEESS_KIND_CHOICE = 1, /* one of the named choices; the value is its index */
    DEESS_KIND_SWITCH = 2  /* off (0) or on (1) */
} DeessSettingKind;

typedef enum DeessFieldType {
    DEESS_FIELD_DOUBLE = 0, /* the DeessSettings member is a double */
    DEESS_FIELD_INT = 1     /* ... an int */
} DeessFieldType;

/* Flags of a row. */
enum {
    DEESS_SETTING_BELOW_NYQUIST = 1u << 0,    /* the value must also lie below half the sample rate */
    DEESS_SETTING_ZERO_SPECIAL = 1u << 1,     /* 0 stands for something else (zeroMeaning); the minimum
                                                 applies to the other values */
    DEESS_SETTING_LOGARITHMIC = 1u << 2,      /* best shown on a logarithmic scale */
    DEESS_SETTING_CONTROL = 1u << 3,          /* the plugins offer it as a control */
    DEESS_SETTING_HOST = 1u << 4,             /* the host applies it around the engine; the parameter block
                                                 does not depend on it */
    DEESS_SETTING_RATE_DEFAULT = 1u << 5,     /* the default depends on the sample rate (defaultNote) */
    DEESS_SETTING_CLEARS_BANDWIDTH = 1u << 6, /* setting it through deess_setting_set() sets the
                                                 bandwidth to 0, so that it takes effect */
    DEESS_SETTING_SETS_RELATIVE = 1u << 7,    /* setting it through deess_setting_set() turns the
                                                 relative threshold on, so that it takes effect */
    DEESS_SETTING_CROSSFADES = 1u << 8        /* a change alters the audio path (what is detected, split
                                                 off or output): a running stream fades from the old
                                                 design's output to the new one's */
};

/* Where the threshold stands (DeessSettings.relative). */
typedef enum DeessThresholdMode {
    DEESS_THRESHOLD_ABSOLUTE = 0, /* at thresholdDb */
    DEESS_THRESHOLD_RELATIVE = 1  /* relativeDb against the voice's level, thresholdDb its floor */
} DeessThresholdMode;

/* How the stereo channels are detected and reduced (DeessSettings.stereo). */
typedef enum DeessStereo {
    DEESS_STEREO_LINKED = 0,   /* one detector for both channels, one gain for both (DSSproc) */
    DEESS_STEREO_UNLINKED = 1, /* each channel its own detector and gain (DSprocMono per channel) */
    DEESS_STEREO_SUMMED = 2    /* the sum of both detected and reduced, the one result on both channels */
} DeessStereo;

typedef struct DeessSettingInfo {
    const char* name;           /* identifier: in messages ("threshold: ...") and as the plugins' port
                                   symbol */
    const char* label;          /* for people ("Threshold") */
    const char* option;         /* deess long option without the dashes ("threshold") */
    int shortOption;            /* deess short option ('t'), or 0 */
    const char* metavar;        /* the option's value in --help ("DB"); NULL for a switch (no value) */
    const char* keyword;        /* Python keyword ("threshold_db") */
    const char* unit;           /* "Hz", "dBFS", "dB", "ms", "octaves", or "" */
    int kind;                   /* DeessSettingKind */
    double minimum, maximum;    /* the library's limits; maximum is HUGE_VAL where only Nyquist bounds
                                   the value (DEESS_SETTING_BELOW_NYQUIST) */
    double controlMinimum;      /* the bounds a control with fixed limits offers at every rate */
    double controlMaximum;      /* (plugin ports); always finite */
    double defaultValue;        /* at 48 kHz; deess_setting_default() gives it for any rate */
    const char* defaultNote;    /* how the default depends on the rate, or NULL */
    const char* zeroMeaning;    /* what 0 stands for (DEESS_SETTING_ZERO_SPECIAL), or NULL */
    const char* help;           /* what it does, one phrase without the unit or default */
    const char* const* choices; /* DEESS_KIND_CHOICE: names of the values 0, 1, ..., NULL-terminated */
    const char* field;          /* the DeessSettings member it sets ("thresholdDb") */
    size_t offset;              /* offsetof(DeessSettings, member) */
    int fieldType;              /* DeessFieldType */
    unsigned flags;             /* DEESS_SETTING_* */
} DeessSettingInfo;

/* The number of rows; ids are 0 to count - 1. */
int deess_setting_count(void);
/* A row, or NULL for an id out of range. */
const DeessSettingInfo* deess_setting_info(int id);
/* The id of the row with that name, deess option or Python keyword; -1 when there is none. */
int deess_setting_by_name(const char* name);
int deess_setting_by_option(const char* option);
int deess_setting_by_keyword(const char* keyword);

/* The number of named choices of a DEESS_KIND_CHOICE row (2 for a switch, 0 for a number or an unknown
 * id). */
int deess_setting_choice_count(int id);

/* The value of a setting in a DeessSettings (choices and switches as their index). */
double deess_setting_get(const DeessSettings* settings, int id);
/* Stores a value. A choice or switch takes a whole number only (deess_validate() checks the range);
 * a row with DEESS_SETTING_CLEARS_BANDWIDTH also sets the bandwidth to 0. Returns DEESS_BAD_SETTING with a
 * message for an unknown id or a fraction where a whole number belongs, and then stores nothing. */
DeessStatus deess_setting_set(DeessSettings* settings, int id, double value, char* message, size_t size);
/* The default for a sample rate (that of deess_default_settings()). */
double deess_setting_default(int id, double sampleRate);

/* A value from text: a number, a choice's name, or for a switch on/off, yes/no, true/false, 1/0. On
 * failure writes why ("'loud' is not a number", "'narrow' is neither split nor wide") without the name. */
DeessStatus deess_setting_parse(int id, const char* text, double* value, char* message, size_t size);
/* A value as people read it: "6000 Hz", "-30 dBFS", "split", "on". Returns what snprintf returns. */
int deess_setting_format(int id, double value, char* text, size_t size);
/* The limits as people read them: "-80 to 0 dBFS", "1000 Hz up to below Nyquist", "split or wide". */
int deess_setting_describe_range(int id, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* DEESS_SETTINGS_H */
