/*
 * Holds one ValeursRun for the process, built at first call.
 */
#include "valeurs_run.h"

ValeursRun& run() {
    static ValeursRun values;
    return values;
}
