/* The sibilant frequency found from the voice: an analysis pass over a recording, before it is de-essed,
 * that finds where its sibilants lie. Pure functions over a caller-owned record: no globals, no
 * allocation, no I/O; callable from C and C++. Same input, same frequency, on 32- and 64-bit x86.
 *
 * The input is cut into frames of DEESS_FIND_FRAME samples. A frame is a sibilant where more than half
 * of its energy lies above DEESS_FIND_LOWEST_HZ, and counts where it is within DEESS_FIND_SPAN_DB of the
 * loudest frame of the pass (so that pauses and noise do not). A bank of sixth-octave band-passes from
 * DEESS_FIND_LOWEST_HZ up to 12 kHz (or 0.45 of the rate) sums the sibilants' energy per band; the
 * frequency found is where DEESS_FIND_SHARE of it lies below: the centre of the voice's sibilant band,
 * so that a voice whose sibilants centre near 4 kHz is heard there rather than missed by a detector
 * at 6.5 kHz. (Lower shares de-ess every voice more alike, but reach down into the vowels' upper
 * formants and cut them several dB.) Cost per sample: 34 biquads; memory: this record. */
#ifndef DEESS_FREQUENCY_H
#define DEESS_FREQUENCY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEESS_FIND_FRAME 1024
#define DEESS_FIND_LOWEST_HZ 2500.0
#define DEESS_FIND_SPAN_DB 40.0
#define DEESS_FIND_SHARE 0.5

enum { DEESS_FIND_BANDS = 16, DEESS_FIND_LEVELS = 200 };

typedef struct DeessFrequencyFinder {
    double sampleRate;
    int32_t bands;                             /* band-passes in use (fewer at low rates) */
    int32_t position;                          /* samples into the current frame */
    double centre[DEESS_FIND_BANDS];           /* Hz */
    double bandFilter[DEESS_FIND_BANDS][2][5]; /* two sections per band: b0 b1 b2 a1 a2 */
    double bandState[DEESS_FIND_BANDS][2][4];  /* x1 x2 y1 y2 per section */
    double highFilter[2][5];                   /* the fourth-order high-pass at the lowest band */
    double highState[2][4];
    double frameTotal, frameHigh; /* the current frame's energy, all and above */
    double frameBand[DEESS_FIND_BANDS];
    double sibilant[DEESS_FIND_LEVELS][DEESS_FIND_BANDS]; /* sibilant frames' band energies, by the
                                                             frame's level in dB steps */
    double loudest;                                       /* the loudest frame's energy */
    double frames;                                        /* sibilant frames counted */
} DeessFrequencyFinder;

/* A new pass at a rate (8000 to 192000 Hz). */
void deess_frequency_init(DeessFrequencyFinder* finder, double sampleRate);
/* Adds count frames of one channel, or of the mean of two (second not NULL), spaced stride apart. */
void deess_frequency_measure(DeessFrequencyFinder* finder, const float* first, const float* second,
                             ptrdiff_t stride, int32_t count);
void deess_frequency_measure_int16(DeessFrequencyFinder* finder, const int16_t* first, const int16_t* second,
                                   ptrdiff_t stride, int32_t count);
/* The frequency found, whole hertz, within 1000 Hz and the default's limit (0.3 of the rate); or
 * fallback where the pass held no sibilant. */
double deess_frequency_found(const DeessFrequencyFinder* finder, double fallback);

#ifdef __cplusplus
}
#endif

#endif /* DEESS_FREQUENCY_H */
