#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"
#include "common/file_access.h"
#include "tools/frq/voicebank.h"

constexpr int PLOT_WIDTH = 1200;             // [px], the SVG's width
constexpr int PLOT_HEIGHT = 560;             // [px]
constexpr int PLOT_ENVELOPE_COLUMNS = 1080;  // min/max pairs of the waveform envelope, one per plot column

// The SVG of one sample: title (name), the waveform envelope (min and max of the first channel per column)
// on top; the f0 curve below on a logarithmic axis labelled with note names (C and A of every octave), voiced
// entries joined, unvoiced gaps left open, the average as a dashed line, the entries of findings marked with
// red circles; time in seconds along the bottom. samples: the loaded first channel (16-bit units), of which
// totalFrames (>= 0) are data; list: count entries used [Hz]; sampleRate [Hz, > 0]. Plain SVG 1.1 with no
// scripts or external references; its size grows with the list (about 20 bytes per voiced entry).
std::string buildPlot(const std::string& title, const std::vector<int16_t>& samples, int totalFrames,
                      int sampleRate, const FrequencyList& list, const ScaleTable& scale,
                      const std::vector<Finding>& findings);

// Writes text to path (its folders are created first) as a PendingFile: the plot appears whole or not at
// all. Returns true, or false with failure set.
bool writeTextFile(const std::string& path, const std::string& text, FileFailure& failure);
