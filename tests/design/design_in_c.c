/* The design library called from a host written in C (C89): defaults, a preset, a design, a refusal,
 * the click guard and the frequency finder. */
#include <stdio.h>
#include <string.h>

#include "deess_clicks.h"
#include "deess_design.h"
#include "deess_frequency.h"
#include "deess_settings.h"

/* Calls the library from plain C in one pass and returns 1 at the first result that differs from
   the expected one, 0 at the end. The same settings object is carried through all steps, so each
   step starts from what the earlier ones left in it, including a ratio that is refused on purpose. */
int main(void) {
    DeessSettings settings;
    DeessDesign design;
    ProcessState state;
    char message[160];
    const char* const* names = deess_preset_names();
    deess_default_settings(&settings, 44100.0);
    if (deess_apply_preset(&settings, names[0]) != 0 ||
        deess_design(&settings, &design, message, sizeof message) != DEESS_OK) {
        printf("design_in_c: %s\n", message);
        return 1;
    }
    deess_init_state(&state);
    deess_settle_state(&design, &state);
    /* A ratio below 1 has to be refused with a message starting with the setting's name; the
       comparison covers just the six characters of "ratio:". The smoother of the settled state and
       the first table entry are checked after the refusal and must both be 1, which is unity gain. */
    settings.ratio = 0.5;
    if (deess_design(&settings, &design, message, sizeof message) != DEESS_BAD_SETTING ||
        strncmp(message, "ratio:", 6) != 0 || state.mono.smoother1 != 1.0f || design.table[0] != 1.0f) {
        puts("design_in_c: unexpected result");
        return 1;
    }
    printf("design_in_c: %s\n", message);
    {
        const DeessSettingInfo* threshold = deess_setting_info(deess_setting_by_option("threshold"));
        double value = 0.0;
        /* The order matters: the info is tested for null before its kind is read, and value is
           stored only once parsing has succeeded. The ratio is still 0.5 here, so setting the
           threshold must work while another setting is out of range. -41 is exact in a double,
           hence the plain comparison. */
        if (threshold == NULL || threshold->kind != DEESS_KIND_NUMBER ||
            deess_setting_parse(DEESS_SETTING_THRESHOLD, "-41", &value, message, sizeof message) !=
                DEESS_OK ||
            deess_setting_set(&settings, DEESS_SETTING_THRESHOLD, value, message, sizeof message) !=
                DEESS_OK ||
            settings.thresholdDb != -41.0) {
            puts("design_in_c: the settings table is not usable from C");
            return 1;
        }
        printf("design_in_c: %d settings, the first %s\n", deess_setting_count(),
               deess_setting_info(0)->name);
    }
    {
        /* Static storage keeps the finder off the stack; it is still initialised below before its
           first use. */
        static DeessFrequencyFinder finder;
        DeessClicks clicks;
        float block[DEESS_SETTLE_FRAMES];
        ProcessParams params;
        memset(block, 0, sizeof block);
        /* The refused ratio has to be replaced first, or this design would be refused as well. */
        settings.ratio = 4.0;
        if (deess_design(&settings, &design, message, sizeof message) != DEESS_OK) return 1;
        /* The guard works on a copy, so the design's own tableScale remains for the comparison.
           One silent block must leave that scale unchanged, and the finder must hand back the 6500
           Hz it was given. */
        params = design.params;
        deess_clicks_init(&clicks);
        deess_clicks_measure(&design, &clicks, block, NULL, 1, DEESS_SETTLE_FRAMES);
        deess_clicks_follow(&design, &clicks, &params);
        deess_frequency_init(&finder, 44100.0);
        deess_frequency_measure(&finder, block, NULL, 1, DEESS_SETTLE_FRAMES);
        if (params.tableScale != design.params.tableScale ||
            deess_frequency_found(&finder, 6500.0) != 6500.0) {
            puts("design_in_c: the click guard or the frequency finder is not usable from C");
            return 1;
        }
    }
    return 0;
}
