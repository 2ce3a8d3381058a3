/*
 * Defines the wording of the program's console output: usage and help, progress lines, and
 * diagnostics. Most texts are printf formats, so the conversions in each fix the number, type and
 * order of the arguments its caller passes. The header has to come first: its extern declarations
 * give these constants external linkage, which a namespace-scope const otherwise lacks. Japanese
 * texts are written as byte escapes, so the encoding of the source cannot alter them. A hex escape
 * swallows every hex digit after it, which is why literals are split before words such as "chunk"
 * and "FROM". CONSOLE_TEXTS at the end pairs the constants with readable copies.
 */
#include "common/console_texts.h"

// The version here is part of the fixed text; TEXT_VERSION takes its version as an argument, so
// changing one leaves the other as it was.
const char TEXT_USAGE_TITLE[] = "Voice morvane tool Ver8.52deb\n";
const char TEXT_USAGE_NOTICE[] = "Copyright (C) the morvane developers. Free to use for singing synthesis.\n";
const char TEXT_USAGE_IS[] = "Usage is ...\n";
// Ends without a line break, and TEXT_USAGE_OPTIONS begins with a space, so the two printed in a
// row form one command line. A line break added here would split it.
const char TEXT_USAGE_COMMAND[] = "morvane8.exe <input wavfile> <output file> <pitch_percent> <time_percent>";
// Adjacent literals are joined with nothing between them, so the blank at the end of the first
// piece is what separates the last two words. The brackets nest because arguments are positional:
// a later one can be given only when all before it are.
const char TEXT_USAGE_OPTIONS[] =
    " [<flags> [<offset> <length_require> [<fixed length> [<end_blank> [<volume> [<modulation> [<pich "
    "bend>...]]]]]]]\n";
const char TEXT_USAGE_FLAGS[] = "flags:\n";
const char TEXT_USAGE_FLAG_N[] = "    N : No formant filter\n";
const char TEXT_USAGE_FLAG_G[] = "    G : (Re)Genetate frequency list\n";
const char TEXT_USAGE_FLAG_T[] = "    T : Export text frequency list\n";
// The dots show a range for the number written directly after the letter, as in B60.
const char TEXT_USAGE_FLAG_B[] = "    B : Bressiness parameter. B0..B100, default B50\n";
// Two output lines in one constant. Read against TEXT_USAGE_COMMAND, the example gives 120 as
// pitch_percent and 100 as time_percent; GB60 is flag G followed by flag B with the value 60,
// without a separator.
const char TEXT_USAGE_EXAMPLE[] = "ex :\nmorvane.exe infile.wav outfile.wav 120 100 GB60\n";
// Takes one double and starts with a colon, so it can continue a line already begun: 1.5 prints as
// ":1.5000".
const char TEXT_RATE_RATIO[] = ":%0.4lf\n";
// Takes one double, shown with three decimals: 12.5 prints as "fixed:12.500".
const char TEXT_FIXED[] = "fixed:%0.3lf\n";
// "終りのブランク %0.3lf\n"
const char TEXT_END_BLANK[] = "\x8f\x49\x82\xe8\x82\xcc\x83\x75\x83\x89\x83\x93\x83\x4e %0.3lf\n";
// "ボリューム %0.3lf%%\n"
const char TEXT_VOLUME[] = "\x83\x7b\x83\x8a\x83\x85\x81\x5b\x83\x80 %0.3lf%%\n";
// "モジュレーション %0.3lf%%\n"
const char TEXT_MODULATION[] = "\x83\x82\x83\x57\x83\x85\x83\x8c\x81\x5b\x83\x56\x83\x87\x83\x93 %0.3lf%%\n";
// "%0.3lfHz→%0.3lfHz\n"
const char TEXT_NOTE_TARGET[] = "%0.3lfHz\x81\xa8%0.3lfHz\n";
// "伸縮なし\n"
const char TEXT_NO_STRETCH[] = "\x90\x4c\x8f\x6b\x82\xc8\x82\xb5\n";
// "ピッチ %0.3lf%%\n"
const char TEXT_PITCH[] = "\x83\x73\x83\x62\x83\x60 %0.3lf%%\n";
// "タイム %0.3lf%%\n"
const char TEXT_TIME[] = "\x83\x5e\x83\x43\x83\x80 %0.3lf%%\n";
// "長さ %d → %d\n"
const char TEXT_LENGTH[] = "\x92\xb7\x82\xb3 %d \x81\xa8 %d\n";
// Has no line break, so whatever is printed next continues on the same line. TEXT_LOAD_ERROR is
// the same in this, while TEXT_FORMAT_16BIT_ERROR ends its line.
const char TEXT_OUTPUT_TOO_LONG[] = "output length error.";
const char TEXT_LOAD_ERROR[] = "file load error.";
const char TEXT_FORMAT_16BIT_ERROR[] = "file format error.(16 bit only.\n";
// "完了しました。\n生成ファイル：%s\n"
const char TEXT_DONE[] =
    "\x8a\xae\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n\x90\xb6\x90\xac\x83\x74\x83\x40\x83\x43\x83"
    "\x8b\x81\x46%s\n";
const char TEXT_WAVE_NOT_RIFF[] = "file format error.\n";
// The "(2)" is all that tells this message from TEXT_WAVE_NOT_RIFF on the console, so it has to
// stay if the two failures are to be told apart.
const char TEXT_WAVE_NOT_WAVE[] = "file format error(2).\n";
// %d reads an int; a size_t or 64-bit count must be converted before it is passed.
const char TEXT_WAVE_READ[] = "read=%d\n";
// "ファイルが開けません\n"
const char TEXT_AIFF_OPEN_ERROR[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1\n";
// "最初のchunkはFROMでなければなりません %x \n"
const char TEXT_AIFF_NOT_FORM[] =
    "\x8d\xc5\x8f\x89\x82\xcc"
    "chunk\x82\xcd"
    "FROM\x82\xc5\x82\xc8\x82\xaf\x82\xea\x82\xce\x82\xc8\x82\xe8\x82\xdc\x82\xb9\x82\xf1 %x \n";
// "AIFFファイルではありません %x \n"
const char TEXT_AIFF_NOT_AIFF[] =
    "AIFF\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1 %x \n";
// "16ビットフォーマットではありません\n"
const char TEXT_AIFF_NOT_16BIT[] =
    "16\x83\x72\x83\x62\x83\x67\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\x82\xc5\x82\xcd\x82\xa0\x82"
    "\xe8\x82\xdc\x82\xb9\x82\xf1\n";
// "周波数表作成中\n"
const char TEXT_ANALYSIS_START[] = "\x8e\xfc\x94\x67\x90\x94\x95\x5c\x8d\xec\x90\xac\x92\x86\n";
// The carriage return moves a terminal back to the start of the line without advancing, so each
// progress print overwrites the last. Text printed afterwards starts on that same line unless a
// line break is sent first.
const char TEXT_ANALYSIS_PROGRESS[] = "%d/%d \r";
// The "(3/3)" is literal text; only the two counts after it are arguments. No blank stands before
// the carriage return, so a shorter line printed next leaves the end of this one visible.
const char TEXT_REFINE_PROGRESS[] = "(3/3) %d/%d\r";
const char TEXT_BEND_P_SPLIT[] = "P split=%d\n";
// Two ints, the split first and the step second. Both have the same type, so a compiler cannot
// notice them swapped.
const char TEXT_BEND_Q_SPLIT[] = "Q split=%d step=%d\n";
// The leading space is part of the output, and unlike the P and Q texts this one names no letter.
const char TEXT_BEND_SPLIT[] = " split=%d\n";
// "処理開始"
const char TEXT_ENGINE_START[] = "\x8f\x88\x97\x9d\x8a\x4a\x8e\x6e";
// The two blanks before the carriage return wipe up to two characters left over from a longer line
// printed before.
const char TEXT_ENGINE_PROGRESS[] = "%d -> %d  \r";
const char TEXT_FILTER_SETTINGS[] = "filter low=%0.3lfHz factor=%d gen=%0.2lf fce=%0.2lf \n";
// "フィルタ中"
const char TEXT_FILTER_START[] = "\x83\x74\x83\x42\x83\x8b\x83\x5e\x92\x86";
// Differs from TEXT_ENGINE_PROGRESS in spacing: no blanks around the arrow and a single one before
// the carriage return.
const char TEXT_FILTER_PROGRESS[] = "%d->%d \r";
const char TEXT_BREATH[] = "Bre=%0.2lf\n";
// Without a precision %lf prints six decimals, so 0.5 and 0.25 give "v 0.500000 b 0.250000".
const char TEXT_FINAL_MIX[] = "v %lf b %lf\n";
const char TEXT_VERSION[] = "morvane %s\n";
const char TEXT_KERNELS[] = "kernels: %s\n";

// --help and -h: plain UTF-8 English.
const char TEXT_HELP_INTRO[] =
    "morvane %s moves a recorded voice sample to a note's pitch and length for singing synthesis, restoring\n"
    "its formants, and writes the note as a 44100 Hz mono 16-bit WAV. A host runs it once per note.\n"
    "\n"
    "Usage: morvane <input> <output> <pitch> <time> [<flags> [<offset> <length_require> [<fixed> "
    "[<end_blank>\n"
    "         [<volume> [<modulation> [<pitch bend>...]]]]]]]\n"
    "       morvane --help | -h | --version\n"
    "\n";
// Holds no percent sign; the units are spelled out as "percent". A literal sign added here would
// have to be doubled if the text is printed as a format, and left single if it is printed as plain
// text.
const char TEXT_HELP_ARGUMENTS[] =
    "Arguments, in this order (a host sends all of them; numbers as 120 or -2.5, anything after a number is\n"
    "ignored, and one that does not read keeps its default):\n"
    "   1  input           path     the voice sample: 16-bit PCM WAV, or 16-bit AIFF named .aiff\n"
    "   2  output          path     the note to write (WAV, 44100 Hz, mono, 16-bit)\n"
    "   3  pitch           note     a note name (C4, A#3, Db5), n and a scale index (n360 is 440 Hz), or a\n"
    "                               percent of the sample's own pitch; 100 keeps it\n"
    "   4  time            percent  speed of the part after the fixed part; 100 natural (default 100)\n"
    "   5  flags           letters  the flags below, as the host sends them: g0B0H0P86\n"
    "   6  offset          ms       where the used part of the sample starts (default 0)\n"
    "   7  length_require  ms       the length the note must have; 0 none (default 0)\n"
    "   8  fixed           ms       the consonant at the start, played at its natural speed (default 0)\n"
    "   9  end_blank       ms       cut from the end; negative: the length kept after the offset (default "
    "0)\n"
    "  10  volume          percent  after normalisation (default 100)\n"
    "  11  modulation      percent  how much of the sample's own pitch movement is kept (default 100)\n"
    "  12+ pitch bend      cents    !<tempo> and the host's encoded string (!120 AA#103#), or one number\n"
    "                               per 256 input frames; P or Q<tempo> and numbers per output step\n"
    "A host's call: morvane in.wav out.wav A4 100 g0B0H0P86 1205.5 600 150 -250 100 0 !120 AA#103#\n"
    "\n";
// The last line is the head of the flag table, and its columns match the widths in TEXT_HELP_FLAG
// and TEXT_HELP_SWITCH. Renaming or moving a heading means adjusting those two formats as well.
const char TEXT_HELP_FLAGS[] =
    "Flags: each a letter, case-sensitive, and an optional number right after it, with no separators\n"
    "(g-10B40 is g with -10 and B with 40). A number is a sign, digits and a fraction, never an exponent\n"
    "(P86E30 is P86 and E30). A letter counts at its first occurrence. Range: the values worth giving;\n"
    "default: what a note has unless changed (0 = off: the letter absent).\n"
    "  letter  expression  range      default  meaning [unit]\n";
// Takes the letter as a character and then five strings. Two blanks, the letter and seven blanks
// fill the 10 columns of the heading "letter"; the padded fields with their gaps add 12, 11 and 9,
// so the meaning starts after 42 columns, under its heading. A range such as "0..100" is padded to
// 9 characters, but a longer one is not cut and pushes the rest of its row to the right.
const char TEXT_HELP_FLAG[] = "  %c       %-10s  %-9s  %-7s  %s [%s]\n";
// The same columns as TEXT_HELP_FLAG, but one string fewer: the row ends after the meaning, so no
// empty brackets appear for a flag without a unit.
const char TEXT_HELP_SWITCH[] = "  %c       %-10s  %-9s  %-7s  %s\n";
// Begins with an empty line that sets it off from the flag rows printed before it.
const char TEXT_HELP_END[] =
    "\n"
    "Exit status: 0 when the note was written (and after --help, -h, --version); -1 (255 where 8 bits are\n"
    "kept) on any failure: fewer than four arguments, a sample that cannot be read or used, an output that\n"
    "cannot be written, a note longer than 2 minutes. Standard output is in code page 932 (Shift-JIS), as\n"
    "hosts expect; standard error tells the reason of a failure in English.\n"
    "\n"
    "More: README.md, beside this program in the release archive and at the top of the source tree.\n";

// The frequency list file: its path, the system's reason.
const char TEXT_LIST_NOT_STORED[] = "morvane: cannot store the frequency list %s: %s\n";
// The list file, the entries it holds, the entries the sample needs.
const char TEXT_LIST_NOT_FITTING[] =
    "morvane: the frequency list %s holds %d entries, the sample needs %d: not used\n";
// Takes only the path, since it covers both an unreadable list and invalid content;
// TEXT_LIST_UNREADABLE is the one that also carries the system's reason.
const char TEXT_LIST_NOT_USABLE[] =
    "morvane: the frequency list %s is unreadable or no valid list: not used\n";
// The list file, then the sample.
const char TEXT_LIST_OLDER[] =
    "morvane: the frequency list %s is older than its sample %s: used as stored (flag G analyses again)\n";
// The sample, then the wait [s].
const char TEXT_LIST_WAIT_ENDED[] =
    "morvane: another process has been analysing the sample %s for %d s: analysed here too\n";
// Stands for the system's reason where no system call reported one.
const char TEXT_REASON_UNKNOWN[] = "reason unknown";
// An allocation failed on some thread of the run.
const char TEXT_OUT_OF_MEMORY[] = "morvane: not enough memory for this note; nothing written\n";

// Diagnostics on standard error (ASCII): what failed, the path, the system's reason.
const char TEXT_OUTPUT_CREATE_ERROR[] = "morvane: cannot create output file %s: %s\n";
// The wording fits FILE_STEP_WRITE, which commitPendingFile reports when a write, the flush or the
// close failed. The reason is a string, so an errno number has to be turned into text first.
const char TEXT_OUTPUT_WRITE_ERROR[] = "morvane: cannot write output file %s: %s\n";
// The wording fits FILE_STEP_REPLACE: the data was written completely, but the finished file could
// not take its final name.
const char TEXT_OUTPUT_REPLACE_ERROR[] = "morvane: cannot put output file %s in place: %s\n";
// The output path comes first, then the sample. Both are strings, so swapped arguments would
// compile and print a misleading message. Two different spellings can name one file, so showing
// both paths helps the user see the clash.
const char TEXT_OUTPUT_IS_INPUT[] = "morvane: output file %s is the input sample %s; nothing written\n";
// Same argument order as TEXT_OUTPUT_IS_INPUT. The second path is the sample's, not the list's;
// the list file is the output path itself.
const char TEXT_OUTPUT_IS_LIST[] =
    "morvane: output file %s is the frequency list file of the input sample %s; nothing written\n";

// Diagnostics on standard error for a sample or a list the run cannot use (ASCII).
// The sample, the system's reason.
const char TEXT_SAMPLE_UNREADABLE[] = "morvane: cannot read the sample %s: %s\n";
// The sample.
const char TEXT_SAMPLE_NOT_WAVE[] =
    "morvane: the sample %s is not a WAV file (no RIFF WAVE header; an AIFF sample must be named .aiff)\n";
const char TEXT_SAMPLE_NOT_AIFF[] =
    "morvane: the sample %s is not an AIFF file (no FORM AIFF header; AIFF-C is not read)\n";
// One text for three causes, with the path as its only argument, so the message does not say which
// of them applied.
const char TEXT_SAMPLE_NO_DATA[] =
    "morvane: the sample %s has no complete sound data chunk, no channel, or more data than is read\n";
// Takes no bit count, unlike TEXT_SAMPLE_NOT_16BIT, which expects an unsigned value after the
// path; the two are not interchangeable at a call.
const char TEXT_SAMPLE_AIFF_NOT_16BIT[] =
    "morvane: the sample %s does not hold 16-bit samples; only 16-bit PCM is read\n";
// The sample, its bits per sample.
const char TEXT_SAMPLE_NOT_16BIT[] = "morvane: the sample %s holds %u-bit samples; only 16-bit PCM is read\n";
// The sample, its channels, its bytes per frame.
const char TEXT_SAMPLE_CHANNELS[] =
    "morvane: the sample %s has %u channels in frames of %u bytes; 1 or more channels of 16 bits are read\n";
// The sample, its rate and the accepted range [Hz].
const char TEXT_SAMPLE_RATE[] = "morvane: the sample %s has a rate of %u Hz; %u ... %u Hz are read\n";
// The list file, the system's reason.
const char TEXT_LIST_UNREADABLE[] = "morvane: cannot read the frequency list %s: %s: not used\n";

// Each entry pairs a constant with a separately typed copy, so a change of wording has to be made
// in both places or the comparison of the two fails. The long help texts point to themselves and
// need only one edit; that works only while they stay ASCII, where both encodings have the same
// bytes. A new constant does not appear here by itself and needs its own entry.
const ConsoleText CONSOLE_TEXTS[] = {
    {TEXT_USAGE_TITLE, "Voice morvane tool Ver8.52deb\n"},
    {TEXT_USAGE_NOTICE, "Copyright (C) the morvane developers. Free to use for singing synthesis.\n"},
    {TEXT_USAGE_IS, "Usage is ...\n"},
    {TEXT_USAGE_COMMAND, "morvane8.exe <input wavfile> <output file> <pitch_percent> <time_percent>"},
    {TEXT_USAGE_OPTIONS,
     " [<flags> [<offset> <length_require> [<fixed length> [<end_blank> [<volume> [<modulation> [<pich "
     "bend>...]]]]]]]\n"},
    {TEXT_USAGE_FLAGS, "flags:\n"},
    {TEXT_USAGE_FLAG_N, "    N : No formant filter\n"},
    {TEXT_USAGE_FLAG_G, "    G : (Re)Genetate frequency list\n"},
    {TEXT_USAGE_FLAG_T, "    T : Export text frequency list\n"},
    {TEXT_USAGE_FLAG_B, "    B : Bressiness parameter. B0..B100, default B50\n"},
    {TEXT_USAGE_EXAMPLE, "ex :\nmorvane.exe infile.wav outfile.wav 120 100 GB60\n"},
    {TEXT_RATE_RATIO, ":%0.4lf\n"},
    {TEXT_FIXED, "fixed:%0.3lf\n"},
    {TEXT_END_BLANK, "終りのブランク %0.3lf\n"},
    {TEXT_VOLUME, "ボリューム %0.3lf%%\n"},
    {TEXT_MODULATION, "モジュレーション %0.3lf%%\n"},
    {TEXT_NOTE_TARGET, "%0.3lfHz→%0.3lfHz\n"},
    {TEXT_NO_STRETCH, "伸縮なし\n"},
    {TEXT_PITCH, "ピッチ %0.3lf%%\n"},
    {TEXT_TIME, "タイム %0.3lf%%\n"},
    {TEXT_LENGTH, "長さ %d → %d\n"},
    {TEXT_OUTPUT_TOO_LONG, "output length error."},
    {TEXT_LOAD_ERROR, "file load error."},
    {TEXT_FORMAT_16BIT_ERROR, "file format error.(16 bit only.\n"},
    {TEXT_DONE, "完了しました。\n生成ファイル：%s\n"},
    {TEXT_WAVE_NOT_RIFF, "file format error.\n"},
    {TEXT_WAVE_NOT_WAVE, "file format error(2).\n"},
    {TEXT_WAVE_READ, "read=%d\n"},
    {TEXT_AIFF_OPEN_ERROR, "ファイルが開けません\n"},
    {TEXT_AIFF_NOT_FORM, "最初のchunkはFROMでなければなりません %x \n"},
    {TEXT_AIFF_NOT_AIFF, "AIFFファイルではありません %x \n"},
    {TEXT_AIFF_NOT_16BIT, "16ビットフォーマットではありません\n"},
    {TEXT_ANALYSIS_START, "周波数表作成中\n"},
    {TEXT_ANALYSIS_PROGRESS, "%d/%d \r"},
    {TEXT_REFINE_PROGRESS, "(3/3) %d/%d\r"},
    {TEXT_BEND_P_SPLIT, "P split=%d\n"},
    {TEXT_BEND_Q_SPLIT, "Q split=%d step=%d\n"},
    {TEXT_BEND_SPLIT, " split=%d\n"},
    {TEXT_ENGINE_START, "処理開始"},
    {TEXT_ENGINE_PROGRESS, "%d -> %d  \r"},
    {TEXT_FILTER_SETTINGS, "filter low=%0.3lfHz factor=%d gen=%0.2lf fce=%0.2lf \n"},
    {TEXT_FILTER_START, "フィルタ中"},
    {TEXT_FILTER_PROGRESS, "%d->%d \r"},
    {TEXT_BREATH, "Bre=%0.2lf\n"},
    {TEXT_FINAL_MIX, "v %lf b %lf\n"},
    {TEXT_VERSION, "morvane %s\n"},
    {TEXT_KERNELS, "kernels: %s\n"},
    {TEXT_LIST_NOT_STORED, "morvane: cannot store the frequency list %s: %s\n"},
    {TEXT_LIST_NOT_FITTING,
     "morvane: the frequency list %s holds %d entries, the sample needs %d: not used\n"},
    {TEXT_LIST_NOT_USABLE, "morvane: the frequency list %s is unreadable or no valid list: not used\n"},
    {TEXT_LIST_OLDER,
     "morvane: the frequency list %s is older than its sample %s: used as stored (flag G analyses again)\n"},
    {TEXT_LIST_WAIT_ENDED,
     "morvane: another process has been analysing the sample %s for %d s: analysed here too\n"},
    {TEXT_REASON_UNKNOWN, "reason unknown"},
    {TEXT_OUT_OF_MEMORY, "morvane: not enough memory for this note; nothing written\n"},
    {TEXT_OUTPUT_CREATE_ERROR, "morvane: cannot create output file %s: %s\n"},
    {TEXT_OUTPUT_WRITE_ERROR, "morvane: cannot write output file %s: %s\n"},
    {TEXT_OUTPUT_REPLACE_ERROR, "morvane: cannot put output file %s in place: %s\n"},
    {TEXT_OUTPUT_IS_INPUT, "morvane: output file %s is the input sample %s; nothing written\n"},
    {TEXT_OUTPUT_IS_LIST,
     "morvane: output file %s is the frequency list file of the input sample %s; nothing written\n"},
    {TEXT_HELP_INTRO, TEXT_HELP_INTRO},          // plain ASCII: its own readable copy
    {TEXT_HELP_ARGUMENTS, TEXT_HELP_ARGUMENTS},  // plain ASCII: its own readable copy
    {TEXT_HELP_FLAGS, TEXT_HELP_FLAGS},          // plain ASCII: its own readable copy
    {TEXT_HELP_FLAG, "  %c       %-10s  %-9s  %-7s  %s [%s]\n"},
    {TEXT_HELP_SWITCH, "  %c       %-10s  %-9s  %-7s  %s\n"},
    {TEXT_HELP_END, TEXT_HELP_END},  // plain ASCII: its own readable copy
    {TEXT_SAMPLE_UNREADABLE, "morvane: cannot read the sample %s: %s\n"},
    {TEXT_SAMPLE_NOT_WAVE,
     "morvane: the sample %s is not a WAV file (no RIFF WAVE header; an AIFF sample must be named .aiff)\n"},
    {TEXT_SAMPLE_NOT_AIFF,
     "morvane: the sample %s is not an AIFF file (no FORM AIFF header; AIFF-C is not read)\n"},
    {TEXT_SAMPLE_NO_DATA,
     "morvane: the sample %s has no complete sound data chunk, no channel, or more data than is read\n"},
    {TEXT_SAMPLE_AIFF_NOT_16BIT,
     "morvane: the sample %s does not hold 16-bit samples; only 16-bit PCM is read\n"},
    {TEXT_SAMPLE_NOT_16BIT, "morvane: the sample %s holds %u-bit samples; only 16-bit PCM is read\n"},
    {TEXT_SAMPLE_CHANNELS,
     "morvane: the sample %s has %u channels in frames of %u bytes; 1 or more channels of 16 bits are "
     "read\n"},
    {TEXT_SAMPLE_RATE, "morvane: the sample %s has a rate of %u Hz; %u ... %u Hz are read\n"},
    {TEXT_LIST_UNREADABLE, "morvane: cannot read the frequency list %s: %s: not used\n"},
};

// Whole array size divided by the size of one entry, so the count follows the table without an
// edit: three entries of 16 bytes would give 48 / 16 = 3. It has to be computed here, after the
// definition, because the header declares the array without a length and sizeof cannot be applied
// to it there. The cast turns the unsigned size_t result into the declared int.
const int CONSOLE_TEXT_COUNT = static_cast<int>(sizeof(CONSOLE_TEXTS) / sizeof(CONSOLE_TEXTS[0]));
