// Start-up of the DSP library: run once at library load, before any DSP object exists.
#pragma once

// Chooses every kernel table from the processor's features and fills the lookup tables.
void DspLibraryInit();
