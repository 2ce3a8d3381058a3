#pragma once

#include <cstdint>
#include <vector>

// A deterministic, voice-like test sample: glottal pulses with vibrato and period jitter through four formant
// resonances, breath noise riding on the pulses, and an optional noisy consonant-like onset. The demo note
// and the test corpus are made from it; tests compare what morvane measures with voiceTruthFrequency.

// One stretch of the sample: voiced at f0, or silence (f0 = 0), or plain noise (f0 < 0).
struct VoiceSegment {
  double seconds = 0.0;  // duration [s]
  double f0 = 0.0;       // fundamental frequency [Hz]; 0 = silence, negative = unvoiced noise
};

struct VoiceParameters {
  double f0 = 220.0;                   // fundamental frequency [Hz] when segments is empty
  double seconds = 1.5;                // length [s] when segments is empty (the onset included)
  std::vector<VoiceSegment> segments;  // when not empty: the sample, stretch by stretch, after the onset
  int sampleRate = 44100;              // [Hz]
  int channels = 1;                    // channel 0 carries the voice; the others a scaled, inverted copy
  double onsetSeconds = 0.08;          // noisy consonant before the first voiced stretch [s]; 0 = none
  double vibratoCents = 25.0;          // vibrato depth, peak [cents]
  double vibratoRate = 5.5;            // [Hz]
  double jitter = 0.01;                // relative random change of each period (uniform +-jitter)
  double breathLevel = 0.04;           // breath noise relative to the pulses
  double formants[4] = {730.0, 1090.0, 2440.0, 3400.0};  // vowel "a" [Hz]
  double peak = 16000.0;                                 // largest absolute sample [16-bit units]
  uint32_t seed = 1;                                     // noise and jitter sequence
};

// The sample: frames * channels interleaved 16-bit values, frames = trunc(total seconds * sampleRate).
std::vector<int16_t> generateVoice(const VoiceParameters& parameters);

// The f0 the generator aims at, at time t [s] from the start (vibrato included, jitter not) [Hz]; 0 where the
// sample is silent, noise or the onset consonant.
double voiceTruthFrequency(const VoiceParameters& parameters, double t);
