#!/usr/bin/env python3
"""Converts a 16-bit PCM WAV file to an AIFF file (COMM first, then SSND). Usage: wave_to_aiff.py IN.wav OUT.aiff"""
import math
import struct
import sys
import wave


def extended(rate):
    """An 80-bit IEEE 754 extended value of a positive integer rate."""
    exponent = int(math.floor(math.log2(rate)))
    mantissa = int(rate) << (63 - exponent)
    return struct.pack(">HQ", exponent + 16383, mantissa)


def main():
    with wave.open(sys.argv[1], "rb") as source:
        channels = source.getnchannels()
        rate = source.getframerate()
        frames = source.getnframes()
        data = source.readframes(frames)
    big = bytearray(len(data))
    big[0::2] = data[1::2]
    big[1::2] = data[0::2]
    comm = struct.pack(">hIh", channels, frames, 16) + extended(rate)
    ssnd = struct.pack(">II", 0, 0) + bytes(big)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(sys.argv[2], "wb") as out:
        out.write(b"FORM" + struct.pack(">I", len(body)) + body)


main()
