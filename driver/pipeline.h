#pragma once

// One run of morvane: reads the sample, obtains its frequency list, renders the note and writes it.
// Returns 0 on success, -1 on any failure (the exit status).
int runMorvane(int argc, char** argv);
