/*
 * Defines the nine built-in calibration entries, ordered by ascending first value from 100'000 to
 * 85'000'000.
 */
#include "engine/device/calibration_table.h"

const CalibrationEntry DefaultCalibrationTable[kDefaultCalibrationCount] = {
    {100'000, 1410, 0},    {1'000'000, 1380, 0},  {5'000'000, 1380, 0},
    {25'000'000, 1520, 0}, {35'000'000, 1670, 0}, {58'000'000, 2220, 0},
    {60'000'000, 1940, 0}, {80'000'000, 1960, 0}, {85'000'000, 2350, 0},
};
