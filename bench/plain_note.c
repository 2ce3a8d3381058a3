/* The floor a cached note is measured against: a process that only reads the sample and writes a 1 s note
 * (the 44-byte header and 88 200 bytes of 16-bit samples, taken from the sample's first bytes), through the C
 * library's streams, linked statically like the program. No analysis, no synthesis.
 * Usage: plain_note INPUT.wav OUTPUT.wav
 * Exits 0, or 1 when the input cannot be read or the output cannot be written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NOTE_BYTES 88200 /* a 1 s note: 44 100 samples of 2 bytes */
#define HEADER_BYTES 44

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: plain_note INPUT.wav OUTPUT.wav\n");
    return 1;
  }
  FILE* input = fopen(argv[1], "rb");
  if (input == NULL || fseek(input, 0, SEEK_END) != 0) {
    return 1;
  }
  const long size = ftell(input);
  if (size < 0 || fseek(input, 0, SEEK_SET) != 0) {
    return 1;
  }
  unsigned char* sample = malloc((size_t)size + 1);
  if (sample == NULL || fread(sample, 1, (size_t)size, input) != (size_t)size) {
    return 1;
  }
  fclose(input);

  static unsigned char note[HEADER_BYTES + NOTE_BYTES];
  const size_t kept = (size_t)size < sizeof note ? (size_t)size : sizeof note;
  memcpy(note, sample, kept);
  free(sample);
  FILE* output = fopen(argv[2], "wb");
  if (output == NULL || fwrite(note, 1, sizeof note, output) != sizeof note) {
    return 1;
  }
  return fclose(output) == 0 ? 0 : 1;
}
