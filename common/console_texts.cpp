#include "common/console_texts.h"

const char TEXT_USAGE_TITLE[] = "Voice morvane tool Ver8.52deb\n";
const char TEXT_USAGE_NOTICE[] = "Copyright (C) the morvane developers. Free to use for singing synthesis.\n";
const char TEXT_USAGE_IS[] = "Usage is ...\n";
const char TEXT_USAGE_COMMAND[] = "morvane8.exe <input wavfile> <output file> <pitch_percent> <time_percent>";
const char TEXT_USAGE_OPTIONS[] =
    " [<flags> [<offset> <length_require> [<fixed length> [<end_blank> [<volume> [<modulation> [<pich "
    "bend>...]]]]]]]\n";
const char TEXT_USAGE_FLAGS[] = "flags:\n";
const char TEXT_USAGE_FLAG_N[] = "    N : No formant filter\n";
const char TEXT_USAGE_FLAG_G[] = "    G : (Re)Genetate frequency list\n";
const char TEXT_USAGE_FLAG_T[] = "    T : Export text frequency list\n";
const char TEXT_USAGE_FLAG_B[] = "    B : Bressiness parameter. B0..B100, default B50\n";
const char TEXT_USAGE_EXAMPLE[] = "ex :\nmorvane.exe infile.wav outfile.wav 120 100 GB60\n";
const char TEXT_RATE_RATIO[] = ":%0.4lf\n";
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
const char TEXT_OUTPUT_TOO_LONG[] = "output length error.";
const char TEXT_LOAD_ERROR[] = "file load error.";
const char TEXT_FORMAT_16BIT_ERROR[] = "file format error.(16 bit only.\n";
// "完了しました。\n生成ファイル：%s\n"
const char TEXT_DONE[] =
    "\x8a\xae\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n\x90\xb6\x90\xac\x83\x74\x83\x40\x83\x43\x83"
    "\x8b\x81\x46%s\n";
const char TEXT_WAVE_NOT_RIFF[] = "file format error.\n";
const char TEXT_WAVE_NOT_WAVE[] = "file format error(2).\n";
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
const char TEXT_ANALYSIS_PROGRESS[] = "%d/%d \r";
const char TEXT_REFINE_PROGRESS[] = "(3/3) %d/%d\r";
const char TEXT_BEND_P_SPLIT[] = "P split=%d\n";
const char TEXT_BEND_Q_SPLIT[] = "Q split=%d step=%d\n";
const char TEXT_BEND_SPLIT[] = " split=%d\n";
// "処理開始"
const char TEXT_ENGINE_START[] = "\x8f\x88\x97\x9d\x8a\x4a\x8e\x6e";
const char TEXT_ENGINE_PROGRESS[] = "%d -> %d  \r";
const char TEXT_FILTER_SETTINGS[] = "filter low=%0.3lfHz factor=%d gen=%0.2lf fce=%0.2lf \n";
// "フィルタ中"
const char TEXT_FILTER_START[] = "\x83\x74\x83\x42\x83\x8b\x83\x5e\x92\x86";
const char TEXT_FILTER_PROGRESS[] = "%d->%d \r";
const char TEXT_BREATH[] = "Bre=%0.2lf\n";
const char TEXT_FINAL_MIX[] = "v %lf b %lf\n";
const char TEXT_VERSION[] = "morvane %s\n";
const char TEXT_KERNELS[] = "kernels: %s\n";

// The frequency list file: its path, the system's reason.
const char TEXT_LIST_NOT_STORED[] = "morvane: cannot store the frequency list %s: %s\n";
// The list file, the entries it holds, the entries the sample needs.
const char TEXT_LIST_NOT_FITTING[] =
    "morvane: the frequency list %s holds %d entries, the sample needs %d: not used\n";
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

// Diagnostics on standard error (ASCII): what failed, the path, the system's reason.
const char TEXT_OUTPUT_CREATE_ERROR[] = "morvane: cannot create output file %s: %s\n";
const char TEXT_OUTPUT_WRITE_ERROR[] = "morvane: cannot write output file %s: %s\n";
const char TEXT_OUTPUT_REPLACE_ERROR[] = "morvane: cannot put output file %s in place: %s\n";
const char TEXT_OUTPUT_IS_INPUT[] = "morvane: output file %s is the input sample %s; nothing written\n";
const char TEXT_OUTPUT_IS_LIST[] =
    "morvane: output file %s is the frequency list file of the input sample %s; nothing written\n";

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
    {TEXT_OUTPUT_CREATE_ERROR, "morvane: cannot create output file %s: %s\n"},
    {TEXT_OUTPUT_WRITE_ERROR, "morvane: cannot write output file %s: %s\n"},
    {TEXT_OUTPUT_REPLACE_ERROR, "morvane: cannot put output file %s in place: %s\n"},
    {TEXT_OUTPUT_IS_INPUT, "morvane: output file %s is the input sample %s; nothing written\n"},
    {TEXT_OUTPUT_IS_LIST,
     "morvane: output file %s is the frequency list file of the input sample %s; nothing written\n"},
};

const int CONSOLE_TEXT_COUNT = static_cast<int>(sizeof(CONSOLE_TEXTS) / sizeof(CONSOLE_TEXTS[0]));
