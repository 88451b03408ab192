// What the process does before the root object starts and once a second afterwards: the
// marker files that a factory reset or an interrupted project import left behind, the
// card-log directory, and the main loop's pass.
#pragma once

// Acts on the marker files in the working directory and empties the card-log directory.
void BUS_HandleStartMarkers();
// One pass of the main loop (without its one-second sleep).
void BUS_MainLoopPass();
