// What the tests' main()s do for LeakSanitizer's check at the end of a run.
#pragma once

// Keeps every shared object loaded now resident until the process ends.
// LeakSanitizer looks for pointers in the data of the objects still loaded
// when the process exits. Under Wayland, Qt's EGL client integration starts
// Mesa, whose software driver keeps memory from its globals; the application
// object's end terminates the EGL display, Mesa unloads the driver, and that
// memory would then be reported as leaked from an "<unknown module>". Kept
// loaded, their globals stay where the check looks, as they do for any other
// library. Our own code is linked in, never unloaded, so what it leaks is
// found exactly as before.
void KeepLoadedObjectsForTheLeakCheck();

// With QUORVEL_TEST_PLANT_LEAK set, leaks one block that nothing points to:
// the check that a leak of ours still fails the run.
void PlantLeakWhenAsked();
