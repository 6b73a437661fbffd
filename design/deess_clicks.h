/* Clicks kept out of the detector, followed by the host beside the relative threshold: per stream the host
 * keeps a DeessClicks, passes it every frame of the detector's input before the engine runs that frame,
 * and at every settle point (each DEESS_SETTLE_FRAMES frames from the stream's start) lets it shift the
 * threshold of the block that begins there. Pure functions over caller-owned records: no globals, no
 * allocation, no I/O; callable from C and C++.
 *
 * Why: the engine's detector rises at once to every peak of the detection band and holds it for some
 * milliseconds, so a one-sample click, whose energy fills the whole band at once, reads as a loud sibilant
 * and pulls the gain down for the release time. Sibilants are noise that lasts; a click is an outlier of
 * a few samples above what precedes it. Each sample is predicted from the last two (a straight line); a
 * run of residuals K times the background's own (its followed RMS) that is over within
 * DEESS_CLICK_LONGEST_MS is a click. A model of the engine's detection filter and detector runs on the
 * input, and beside it a second detector on the same filtered signal that holds still through each click
 * and its filter's ringing (DEESS_CLICK_RING_MS). At each settle point each gives the largest envelope it
 * reached over the samples measured since the last one; where the input's would reduce and the held
 * one's is lower, the block's threshold rises by their ratio (tableScale shrinks, the table stays as
 * designed). A run of outliers that goes on longer is an onset: the held detector takes the input's
 * level at once. Blocks without a click that would reduce run the parameter block exactly as given.
 *
 * Cost per frame: one run of the four-section detection cascade and two of the detector (about 30
 * multiply-adds in double), the prediction and the background (about 8 operations); per settle point one
 * table look-up and one division. Nothing depends on the settings, so the time per block is bounded. */
#ifndef DEESS_CLICKS_H
#define DEESS_CLICKS_H

#include <stddef.h>
#include <stdint.h>

#include "deess_design.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest run of outliers that counts as a click, ms (at least two samples at any rate); it is over
 * after DEESS_CLICK_QUIET samples without one, and the detection filter rings for DEESS_CLICK_RING_MS
 * after it. */
#define DEESS_CLICK_LONGEST_MS 0.3
#define DEESS_CLICK_QUIET 3
#define DEESS_CLICK_RING_MS 1.0

typedef struct DeessClicks {
    double filter[5][2]; /* the detection cascade's histories */
    double history[2];   /* the input's last two samples, newest last */
    double background;   /* followed mean square of the prediction residual outside clicks */
    double runPower;     /* sum of the pending run's squared residuals */
    double realPeak;     /* the largest envelope of each detector since the last settle point */
    double cleanPeak;
    double runPeak;     /* the input detector's largest envelope during the pending run */
    double shift;       /* factor on tableScale for the block in force, 1 or less */
    float realEnvelope; /* the detectors' envelopes: on the input, and held through clicks */
    float cleanEnvelope;
    int32_t run;      /* samples since the pending run's first outlier; 0 when none */
    int32_t quiet;    /* samples without an outlier at the run's end */
    int32_t hold;     /* samples the held detector still holds after a click */
    int32_t reserved; /* 0 */
} DeessClicks;

/* A new stream: no clicks, nothing shifted. */
void deess_clicks_init(DeessClicks* clicks);
/* Follows count frames of the detector's input: one channel, or the mean of two (second not NULL, as the
 * engine detects a linked or summed pair), samples spaced stride apart. Every frame once, in order. */
void deess_clicks_measure(const DeessDesign* design, DeessClicks* clicks, const float* first,
                          const float* second, ptrdiff_t stride, int32_t count);
void deess_clicks_measure_int16(const DeessDesign* design, DeessClicks* clicks, const int16_t* first,
                                const int16_t* second, ptrdiff_t stride, int32_t count);
/* At a settle point, after the frames of the coming block that the host holds are measured and after
 * the relative threshold's deess_voice_follow: decides the block's shift and applies it to params (whose
 * tableScale is the one the block would otherwise run with). */
void deess_clicks_follow(const DeessDesign* design, DeessClicks* clicks, ProcessParams* params);
/* deess_clicks_follow in two halves, for a host that measures ahead of the engine on another record:
 * deess_clicks_close ends a settle block's measurement (the two peaks the decision reads) and starts the
 * next block's; deess_clicks_decide takes those peaks and sets the shift, as deess_clicks_follow would. */
void deess_clicks_close(DeessClicks* clicks, double* real, double* clean);
void deess_clicks_decide(const DeessDesign* design, DeessClicks* clicks, double real, double clean,
                         ProcessParams* params);
/* Applies the shift in force to params whose tableScale was just set again (after deess_voice_apply). */
void deess_clicks_apply(const DeessClicks* clicks, ProcessParams* params);

#ifdef __cplusplus
}
#endif

#endif /* DEESS_CLICKS_H */
