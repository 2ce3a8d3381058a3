#pragma once

// morvane-frq: analyses, checks and plots the samples of a voicebank (see the usage text in
// voicebank/frq_texts.h). argv holds byte strings (UTF-8 on Windows). Report lines go to standard output, the
// progress display to standard error. Returns the exit status: 0 nothing failed, 1 a sample could not be
// handled (or the run was stopped before every sample was) or --check found something, 2 a usage error.
int runFrq(int argc, char** argv);
