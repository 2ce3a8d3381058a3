/*
 * Synthesises the sample in two passes. The first runs frame by frame: the segment at that time
 * sets the frequency, glottalFlow and noise form the excitation, and resonators shape it into a
 * buffer of doubles. The second scales the buffer to the requested peak and writes interleaved
 * 16-bit values. Phase, envelope, resonator memories and the random state carry over between
 * frames, so frames must be computed in order.
 */
#include "demo/voice_generator.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;

// The state must not be 0, or the generator would return the same value forever.
struct Random {
  uint64_t state;
};

// Uniform in [-1, 1) (xorshift64*).
double nextUniform(Random& random) {
  random.state ^= random.state >> 12;
  random.state ^= random.state << 25;
  random.state ^= random.state >> 27;
  const uint64_t value = random.state * 2685821657736338717ULL;
  // The top 53 bits fill a double's precision; dividing by 2^53 and doubling gives [0, 2).
  return static_cast<double>(value >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// Two-pole resonance at centre Hz with the given bandwidth, unit gain at its centre.
struct Resonator {
  double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;
};

Resonator makeResonator(double centre, double bandwidth, int sampleRate) {
  Resonator r;
  const double radius = std::exp(-PI * bandwidth / sampleRate);
  const double angle = 2.0 * PI * centre / sampleRate;
  r.a1 = 2.0 * radius * std::cos(angle);
  r.a2 = -radius * radius;
  // Cancels the response of both poles at the centre frequency: 1 - radius is the distance to the
  // near pole, the root the distance to its conjugate.
  r.gain = (1.0 - radius) * std::sqrt(1.0 - 2.0 * radius * std::cos(2.0 * angle) + radius * radius);
  return r;
}

double runResonator(Resonator& r, double x) {
  const double y = r.gain * x + r.a1 * r.y1 + r.a2 * r.y2;
  r.y2 = r.y1;
  r.y1 = y;
  return y;
}

// Glottal flow over one period, phase in [0, 1): rising half cosine, falling quarter cosine, closed.
double glottalFlow(double phase) {
  // Fractions of the period: the flow peaks at 0.4, where both curves give 1, reaches 0 at 0.56
  // and stays there.
  constexpr double OPENING = 0.4;
  constexpr double CLOSING = 0.16;
  if (phase < OPENING) {
    return 0.5 * (1.0 - std::cos(PI * phase / OPENING));
  }
  if (phase < OPENING + CLOSING) {
    return std::cos(0.5 * PI * (phase - OPENING) / CLOSING);
  }
  return 0.0;
}

std::vector<VoiceSegment> segmentsOf(const VoiceParameters& p) {
  if (!p.segments.empty()) {
    return p.segments;
  }
  // The default 1.5 s with an onset of 0.08 s leaves 1.42 s voiced. An onset longer than seconds
  // leaves an empty segment, and the sample lasts as long as the onset.
  const double voiced = p.seconds - p.onsetSeconds;
  return {VoiceSegment{voiced > 0.0 ? voiced : 0.0, p.f0}};
}

// The segment f0 at time t, and the time since that segment started.
double segmentFrequency(const VoiceParameters& p, double t, double& sinceStart) {
  double start = p.onsetSeconds;
  sinceStart = 0.0;
  if (t < start) {
    return 0.0;
  }
  for (const VoiceSegment& segment : segmentsOf(p)) {
    // Segments are half-open: a time on a boundary belongs to the next one, and an empty segment
    // is passed over.
    if (t < start + segment.seconds) {
      sinceStart = t - start;
      return segment.f0;
    }
    start += segment.seconds;
  }
  return 0.0;
}

}  // namespace

double voiceTruthFrequency(const VoiceParameters& p, double t) {
  double since = 0.0;
  const double f0 = segmentFrequency(p, t, since);
  if (f0 <= 0.0) {
    return 0.0;
  }
  // The vibrato runs on the time of the whole sample and does not restart with a segment. A depth
  // of 25 cents takes 220 Hz up to about 223.2 Hz.
  return f0 * std::pow(2.0, p.vibratoCents / 1200.0 * std::sin(2.0 * PI * p.vibratoRate * t));
}

std::vector<int16_t> generateVoice(const VoiceParameters& p) {
  double totalSeconds = p.onsetSeconds;
  for (const VoiceSegment& segment : segmentsOf(p)) {
    totalSeconds += segment.seconds;
  }
  const int frames = static_cast<int>(totalSeconds * p.sampleRate);
  const int channels = p.channels < 1 ? 1 : p.channels;
  std::vector<double> voice(frames, 0.0);

  Random random{0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(p.seed) * 0xBF58476D1CE4E5B9ULL)};
  Resonator formants[4];
  const double bandwidths[4] = {80.0, 90.0, 120.0, 150.0};
  int formantCount = 0;
  for (int k = 0; k < 4; ++k) {
    // Drops resonances too close to half the sample rate; at 8000 Hz the limit is 3600 Hz.
    if (p.formants[k] < 0.45 * p.sampleRate) {
      formants[formantCount++] = makeResonator(p.formants[k], bandwidths[k], p.sampleRate);
    }
  }
  Resonator hiss =
      makeResonator(0.3 * p.sampleRate < 4500.0 ? 0.3 * p.sampleRate : 4500.0, 2500.0, p.sampleRate);

  double phase = 0.0;
  double periodScale = 1.0;
  double previousFlow = 0.0;
  double level = 0.0;  // voicing envelope, follows the segments with 15 ms ramps
  const double ramp = 1.0 / (0.015 * p.sampleRate);
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / p.sampleRate;
    double since = 0.0;
    const double f0 = segmentFrequency(p, t, since);
    const double frequency = voiceTruthFrequency(p, t);
    const double targetLevel = f0 > 0.0 ? 1.0 : 0.0;
    // One step per frame, about 1/661 at 44100 Hz; the next line removes any overshoot. After a
    // gap shorter than the ramp, voicing resumes from the level that is left.
    level += (targetLevel > level) ? ramp : (targetLevel < level ? -ramp : 0.0);
    level = level < 0.0 ? 0.0 : (level > 1.0 ? 1.0 : level);

    double excitation = 0.0;
    if (frequency > 0.0) {
      // Dividing by periodScale stretches the period by that factor. A new factor is drawn only
      // when the phase wraps, so it holds for one whole period.
      phase += frequency / p.sampleRate / periodScale;
      if (phase >= 1.0) {
        phase -= 1.0;
        periodScale = 1.0 + p.jitter * nextUniform(random);
      }
      const double flow = glottalFlow(phase);
      // The change in flow gives the pulse, sharpest in the short closing part. Breath noise is
      // multiplied by the flow, so it vanishes while the glottis is closed.
      excitation = (flow - previousFlow) * 40.0 + p.breathLevel * flow * nextUniform(random) * 4.0;
      previousFlow = flow;
    } else {
      previousFlow = 0.0;
    }
    double sample = 0.0;
    double x = excitation * level;
    for (int k = 0; k < formantCount; ++k) {
      sample += runResonator(formants[k], x) * (k == 0 ? 1.0 : 0.6);
    }
    // Consonant onset and noise segments.
    double noise = 0.0;
    if (t < p.onsetSeconds) {
      const double u = t / p.onsetSeconds;
      noise = 0.35 * std::sin(PI * u);
    } else if (f0 < 0.0) {
      noise = 0.25;
    }
    // Runs on every frame, even with noise at 0, so the resonance rings out and one random number
    // is drawn here per frame.
    sample += runResonator(hiss, noise * nextUniform(random)) * 0.9;
    voice[n] = sample;
  }

  double largest = 0.0;
  for (double v : voice) {
    largest = std::fabs(v) > largest ? std::fabs(v) : largest;
  }
  // An entirely silent sample has no peak to divide by and stays at zero.
  const double scale = largest > 0.0 ? p.peak / largest : 0.0;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels, 0);
  for (int n = 0; n < frames; ++n) {
    const double v = voice[n] * scale;
    // The cast truncates toward zero, so adding half with the sign of v rounds to nearest: 99.6
    // becomes 100.1 and is stored as 100.
    const double rounded = v < 0.0 ? v - 0.5 : v + 0.5;
    samples[static_cast<size_t>(n) * channels] = static_cast<int16_t>(static_cast<int>(rounded));
    for (int c = 1; c < channels; ++c) {
      samples[static_cast<size_t>(n) * channels + c] = static_cast<int16_t>(static_cast<int>(-rounded * 0.5));
    }
  }
  return samples;
}
