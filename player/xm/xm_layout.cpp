// The spans that the sizes an XM file states give: song, pattern, instrument and sample headers,
// and sample data. The loader and the metadata walk both follow these, so they never disagree on
// where a part of a file lies.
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

std::string XmText(const uint8_t* bytes, int64_t width) {
  std::string text;
  for (int64_t i = 0; i < width; ++i) {
    const uint8_t c = bytes[i];
    text += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
  }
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
