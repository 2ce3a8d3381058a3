#pragma once

// The console texts of morvane-frq. They live here, not in common/console_texts, because they belong to this
// tool alone: the per-note program's texts there are fixed byte for byte (hosts read them), these are not.
// Report lines (the summary, failures, --check findings) go to standard output; the progress display and
// usage errors to standard error.

constexpr char FRQ_TEXT_USAGE[] =
    "usage: morvane-frq [options] PATH...   (files or folders; folders are walked recursively)\n"
    "  -j N          worker threads (default: the machine's hardware threads)\n"
    "  --force       analyse even where the stored list is current\n"
    "  --check       report suspicious lists; exit 1 if any\n"
    "  --plot DIR    write one SVG per sample into DIR\n"
    "  --report DIR  write DIR/index.html, one page for the bank, and the plots beside it (implies --check)\n"
    "  --text        also write the text list beside each sample, as flag T does\n"
    "  --flags STR   the flags a host would pass (only A changes the analysis); default none\n"
    "  --clean       remove temporary list files left by interrupted runs (this version's and older ones)\n"
    "  --dry-run     with --clean: only list what it would remove; nothing else is done\n"
    "  -q            no progress display\n"
    "Exit status: 0 nothing failed, 1 a sample failed or --check found something, 2 usage error.\n";

constexpr char FRQ_TEXT_BAD_OPTION[] = "morvane-frq: %s\n";  // the usage error, then the usage text

// The reason of a failure line for the page of --report.
constexpr char FRQ_REASON_REPORT_NOT_WRITTEN[] = "report not written (%s)";

// Progress on a terminal, redrawn in place: done, total, samples per second, seconds left.
constexpr char FRQ_TEXT_PROGRESS[] = "\r%d/%d samples, %.1f/s, about %.0f s left\x1b[K";
constexpr char FRQ_TEXT_PROGRESS_END[] = "\r\x1b[K";
// Progress elsewhere: one line per finished file (done, total, outcome, path).
constexpr char FRQ_TEXT_FILE_DONE[] = "[%d/%d] %s: %s\n";

// Outcome words, used in the per-file lines.
constexpr char FRQ_TEXT_ANALYSED[] = "analysed";
constexpr char FRQ_TEXT_CURRENT[] = "current";
constexpr char FRQ_TEXT_FROM_TEXT[] = "stored from its text list";
constexpr char FRQ_TEXT_FAILED[] = "failed";

// Reasons a sample cannot be used.
constexpr char FRQ_REASON_UNREADABLE[] = "unreadable";
constexpr char FRQ_REASON_NOT_WAV[] = "not a WAV";
constexpr char FRQ_REASON_NOT_AIFF[] = "not an AIFF";
constexpr char FRQ_REASON_NOT_16BIT[] = "not 16-bit";
constexpr char FRQ_REASON_NO_DATA[] = "no usable sample data";
constexpr char FRQ_REASON_FORMAT[] = "unsupported sample rate or frame layout";
constexpr char FRQ_REASON_NOT_FOUND[] = "not found";
constexpr char FRQ_REASON_FOLDER[] = "folder cannot be read";
constexpr char FRQ_REASON_LIST_NOT_WRITTEN[] = "list not written (%s)";
constexpr char FRQ_REASON_TEXT_NOT_WRITTEN[] = "text list not written (%s)";
constexpr char FRQ_REASON_PLOT_NOT_WRITTEN[] = "plot not written (%s)";
constexpr char FRQ_REASON_NOT_REGULAR[] = "not a regular file";  // a FIFO, a device, a folder's link
constexpr char FRQ_REASON_LIST_NOT_REGULAR[] = "list or text list is not a regular file";
constexpr char FRQ_REASON_PLOT_NOT_REGULAR[] = "plot not written (not a regular file in its place)";

// One failure line of the summary: path, reason.
constexpr char FRQ_TEXT_FAILURE[] = "failed\t%s\t%s\n";
// One --check line: reason code, start and end of the stretch in the sample [s] (the same for a single
// entry), sample path, detail.
constexpr char FRQ_TEXT_FINDING[] = "check\t%s\t%.3f\t%.3f\t%s\t%s\n";
// One --clean line: the removed file.
constexpr char FRQ_TEXT_REMOVED[] = "removed\t%s\n";
constexpr char FRQ_TEXT_NOT_REMOVED[] = "not removed\t%s\t%s\n";
// With --dry-run: the file --clean would remove.
constexpr char FRQ_TEXT_WOULD_REMOVE[] = "would remove\t%s\n";
constexpr char FRQ_REASON_NOT_REMOVED_KIND[] = "a link or not a regular file";
constexpr char FRQ_REASON_NOT_REMOVED_OWNER[] = "another user's file";

// The summary: analysed, stored from text lists, current, failed, not started (Ctrl-C), input seconds of the
// samples handled, wall seconds; then the --check and --clean counts where used.
constexpr char FRQ_TEXT_SUMMARY[] =
    "analysed %d, stored from text %d, skipped as current %d, failed %d, not started %d; "
    "%.1f s of input in %.2f s\n";
constexpr char FRQ_TEXT_CHECK_SUMMARY[] = "check: %d findings in %d samples\n";
constexpr char FRQ_TEXT_CLEAN_SUMMARY[] = "clean: %d temporary files removed\n";
constexpr char FRQ_TEXT_DRY_RUN_SUMMARY[] = "clean: %d temporary files would be removed (dry run)\n";
constexpr char FRQ_TEXT_STOPPED[] = "stopped: the samples in progress were finished, the rest not started\n";
