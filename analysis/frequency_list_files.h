#pragma once

#include <string>
#include <vector>

#include "analysis/scale_table.h"

// The stored frequency list of a sample: a binary list (".frq") and a text list (".frt") beside it.

// The list file name of inputPath: inputPath + extension (".frq" or ".frt"), the dot of the first ".wav"
// followed by the extension turned into '_' (voice.wav -> voice_wav.frq).
std::string frequencyFileName(const char* inputPath, const char* extension);

// Reads the binary list. Returns its count (0 = no list) with frequencies and levels resized to count + 1
// entries (the last one left for the caller) and average set.
int readFrequencyCache(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                       double& average);

// Writes count records of the two arrays and the average as the binary list, replacing any old one as a
// whole. Returns 1 when written, 0 when it could not be.
int writeFrequencyCache(const char* inputPath, const double* frequencies, const double* levels, int count,
                        double average);

// Writes the text list (names from the scale). Returns 1 when written, 0 when it could not be.
int exportFrequencyText(const char* inputPath, const ScaleTable& scale, const double* frequencies,
                        const double* levels, int count, double average);

// Reads the text list; returns as readFrequencyCache.
int importFrequencyText(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                        double& average);
