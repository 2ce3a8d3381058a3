#!/usr/bin/env python3
"""Writes voicebank/cp932_table.cpp: the double-byte characters of code page 932 from Python's own "cp932"
codec, one string literal per lead byte (UTF-8, in trail-byte order 0x40 ... 0x7E, 0x80 ... 0xFC), U+FFFD
where a pair stands for no character.  Run: python3 voicebank/make_cp932_table.py > voicebank/cp932_table.cpp
"""

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))


def character(lead, trail):
    try:
        text = bytes([lead, trail]).decode("cp932")
    except UnicodeDecodeError:
        return "\ufffd"
    return text if len(text) == 1 and ord(text) >= 0x80 and text not in '"\\' else "\ufffd"


def main():
    print("// The double-byte characters of code page 932, produced by voicebank/make_cp932_table.py from Python's")
    print('// "cp932" codec: one UTF-8 literal per lead byte (0x81 ... 0x9F, 0xE0 ... 0xFC) in two halves of 94')
    print("// characters, trail bytes 0x40 ... 0x7E, 0x80 ... 0xFC in order; U+FFFD for a pair that is no character,")
    print('// "" for a lead byte without any.')
    print('#include "voicebank/cp932_table.h"')
    print()
    print("// clang-format off")
    print("const char* const CP932_ROWS[CP932_LEAD_COUNT] = {")
    for lead in LEADS:
        row = "".join(character(lead, trail) for trail in TRAILS)
        if set(row) == {"\ufffd"}:
            print(f'    "",  // 0x{lead:02X}')
            continue
        print(f'    // 0x{lead:02X}')
        print(f'    "{row[:94]}"')
        print(f'    "{row[94:]}",')
    print("};")
    print("// clang-format on")


main()
