// The spans that the sizes an XM file states give: song, pattern, instrument and sample headers,
// and sample data, and the text of the names and the message the walk meets.
#include <algorithm>
#include <cstdio>

#include "player/xm/xm_format.h"

namespace {

bool RunsPastEnd(int64_t start, int64_t span, int64_t fileSize) { return start + span > fileSize; }

}  // namespace

int64_t XmPatternsStart(uint32_t statedHeaderSize, int64_t fileSize) {
  const int64_t stated = XmHeaderSizeOffset + int64_t{statedHeaderSize};
  if (stated <= fileSize) return stated;
  return XmHeaderSizeOffset + int64_t{XmStandardHeaderSize};
}

int64_t XmPatternHeaderSpan(uint32_t statedLength, int fieldsSize, int64_t start, int64_t fileSize) {
  if (RunsPastEnd(start, statedLength, fileSize)) return fieldsSize;
  return statedLength;
}

int64_t XmInstrumentHeaderSpan(uint32_t statedSize, int64_t start, int64_t fileSize) {
  if (statedSize < 4 || RunsPastEnd(start, statedSize, fileSize)) return XmStandardInstrumentHeaderSize;
  return statedSize;
}

int64_t XmSampleHeaderStride(uint32_t statedSize, uint32_t count, int64_t first, int64_t fileSize) {
  if (statedSize <= XmSampleHeaderSize) return XmSampleHeaderSize;
  if (RunsPastEnd(first, int64_t{statedSize} * count, fileSize)) return XmSampleHeaderSize;
  return statedSize;
}

bool XmSampleIsAdpcm(const uint8_t* sampleHeader) {
  // Only 8-bit samples are ever stored this way; a 16-bit one with the mark is plain delta data.
  return sampleHeader[XmSampleReservedOffset] == XmAdpcmMark &&
         (sampleHeader[XmSampleTypeOffset] & XmSampleTypeSixteenBit) == 0;
}

int64_t XmStoredSampleBytes(const uint8_t* sampleHeader) {
  const int64_t length = DecodeU32(sampleHeader);
  if (XmSampleIsAdpcm(sampleHeader)) return XmAdpcmTableSize + (length + 1) / 2;
  return length;
}

namespace {

// Names and messages are in code page 437, the character set of the machines the trackers ran on:
// bytes from 0x80 on are letters with accents, Greek, box drawing. Given as UTF-8 for display.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,  // 0xFF: a space
};

}  // namespace

void AppendCp437(std::string& text, uint8_t c) {
  if (c < 32 || c == 127) {
    text += ' ';
    return;
  }
  const char32_t code = c < 128 ? c : Cp437High[c - 128];
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string XmText(const uint8_t* bytes, int64_t width) {
  std::string text;
  for (int64_t i = 0; i < width; ++i) AppendCp437(text, bytes[i]);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string XmRange(const char* singular, const char* plural, int64_t first, int64_t last) {
  char text[96];
  if (first == last) {
    std::snprintf(text, sizeof text, "%s %lld", singular, static_cast<long long>(first));
  } else {
    std::snprintf(text, sizeof text, "%s %lld to %lld", plural, static_cast<long long>(first),
                  static_cast<long long>(last));
  }
  return text;
}
