// XM patterns: headers, packed cells decoded into plain NoteCells within the packed size the file
// states, and the shared empty block that patterns without data point to, so an empty pattern costs
// no memory however many rows it claims. A pattern the file cuts short keeps its rows up to the cut.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "player/replay/channel.h"
#include "player/xm/xm_format.h"

namespace {

constexpr int CellFieldCount = 5;
// The largest pattern the tracker writes (256 rows of 32 channels) fits in this; cells beyond it are
// mapped instead, so that pages take memory only where cells were decoded: a file that claims
// thousands of rows pays for what it holds (the packed data, at most 65535 bytes).
constexpr size_t MappedCellsFrom = size_t{64} << 10;

NoteCell* MapEmptyCells() {
  // Read-only zero pages: they take no memory until read, and a stray write faults at once
  // instead of changing every empty pattern of every song.
  const size_t bytes = sizeof(NoteCell) * MaxPatternRows * XmMaxChannels;
  void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<NoteCell*>(block);
}

size_t CellBytes(int32_t rowCount, int channelCount) {
  return sizeof(NoteCell) * static_cast<size_t>(rowCount) * static_cast<size_t>(channelCount);
}


// Points a pattern without data at the shared empty cells.
bool ShareEmptyCells(Pattern& pattern, XmInput& input) {
  pattern.cells = SharedEmptyCells();
  if (pattern.cells == nullptr) input.Fail("out of memory for the empty pattern block");
  return pattern.cells != nullptr;
}

// Notes outside 1..96 and key off, and instruments above 128, cannot be played: they read as none.
void NormalizeCell(NoteCell& cell) {
  if (cell.note == XmKeyOffNote) {
    cell.note = KeyOffNote;
  } else if (cell.note > XmHighestNote) {
    cell.note = 0;
  }
  if (cell.instrument > MaxCellInstrument) cell.instrument = 0;
}

// Decodes one cell from packed[at..]; fields past the end of the packed data stay 0. Returns
// whether every byte the cell announces was there.
bool DecodePackedCell(const std::vector<uint8_t>& packed, size_t& at, NoteCell& cell) {
  uint8_t* fields[CellFieldCount] = {&cell.note, &cell.instrument, &cell.volumeColumn, &cell.effect, &cell.param};
  const uint8_t first = packed[at++];
  int present = XmPackedCellFlag;
  if (first & XmPackedCellFlag) {
    present = first;
  } else {
    // An unpacked cell: the byte is the note (0 leaves none) and four fields follow.
    cell.note = first;
    present = 0x1E;
  }
  bool whole = true;
  for (int i = 0; i < CellFieldCount; ++i) {
    if (!(present & (1 << i))) continue;
    if (at >= packed.size()) {
      whole = false;
      break;
    }
    *fields[i] = packed[at++];
  }
  NormalizeCell(cell);
  return whole;
}

// Decodes cells until the packed data runs out; returns how many were decoded whole.
int64_t DecodeCells(const std::vector<uint8_t>& packed, NoteCell* cells, int64_t cellCount) {
  size_t at = 0;
  for (int64_t i = 0; i < cellCount; ++i) {
    if (at >= packed.size() || !DecodePackedCell(packed, at, cells[i])) return i;
  }
  return cellCount;
}

struct PatternHeader {
  uint32_t length;
  int32_t rowCount;
  uint16_t packedSize;
};

// Reads the header fields; false when the file ends inside them.
bool ReadPatternHeader(XmInput& input, const XmHeader& header, PatternHeader& fields) {
  uint8_t bytes[XmPatternHeaderSize];
  if (header.version < XmVersionCurrentLayout) {
    if (!input.Read(bytes, XmOldPatternHeaderSize)) return false;
    fields = {DecodeU32(bytes), bytes[5] + 1, DecodeU16(bytes + 6)};  // rows stored as rows - 1
    return true;
  }
  if (!input.Read(bytes, XmPatternHeaderSize)) return false;
  fields = {DecodeU32(bytes), DecodeU16(bytes + 5), DecodeU16(bytes + 7)};
  return true;
}

bool DecodePatternData(Song* song, XmInput& input, int index, uint16_t packedSize) {
  Pattern& pattern = song->patterns[index];
  const int64_t dataStart = input.Tell();
  std::vector<uint8_t> packed(static_cast<size_t>(std::min<int64_t>(packedSize, input.Remaining())));
  input.Read(packed.data(), static_cast<int64_t>(packed.size()));
  // Bytes beyond the cells, up to the packed size, are skipped.
  input.SeekTo(dataStart + packedSize);

  pattern.cells = AllocatePatternCells(pattern.rowCount, song->channelCount);
  if (pattern.cells == nullptr) {
    input.Fail("out of memory for pattern %d", index);
    return false;
  }
  const int64_t cellCount = int64_t{pattern.rowCount} * song->channelCount;
  const int64_t whole = DecodeCells(packed, pattern.cells, cellCount);
  if (whole < cellCount) {
    const int64_t rows = whole / song->channelCount;
    if (whole == 0) {
      input.Warn("pattern %d ends before its first row; its %d rows are empty", index, pattern.rowCount);
    } else if (rows == 0) {
      input.Warn("pattern %d ends inside its first row of %d; the rest is empty", index, pattern.rowCount);
    } else {
      input.Warn("pattern %d ends after row %lld of %d; the rest is empty", index, static_cast<long long>(rows),
                 pattern.rowCount);
    }
  }
  return true;
}

// Reads pattern index into song->patterns[index], or, for a pattern that cannot be played (index
// MaxPatterns or above), only passes over it.
XmPartResult LoadPattern(Song* song, XmInput& input, const XmHeader& header, int index) {
  const int64_t start = input.Tell();
  const int fieldsSize = header.version < XmVersionCurrentLayout ? XmOldPatternHeaderSize : XmPatternHeaderSize;
  PatternHeader fields{};
  if (!ReadPatternHeader(input, header, fields)) return XmPartResult::SourceEnded;
  if (fields.length < static_cast<uint32_t>(fieldsSize)) {
    input.Fail("pattern %d has a header of %u bytes, shorter than its %d bytes of fields", index, fields.length,
               fieldsSize);
    return XmPartResult::Rejected;
  }
  const int64_t span = XmPatternHeaderSpan(fields.length, fieldsSize, start, input.Size());
  input.SeekTo(start + span);
  if (index >= MaxPatterns) {
    input.Skip(fields.packedSize);
    return XmPartResult::Loaded;
  }
  if (span != fields.length)
    input.Warn("pattern %d states a header of %u bytes, past the end of the file; read as %lld", index,
               fields.length, static_cast<long long>(span));

  Pattern& pattern = song->patterns[index];
  pattern.rowCount = fields.rowCount;
  if (pattern.rowCount == 0) {
    input.Warn("pattern %d states 0 rows; read as %d", index, EmptyPatternRows);
    pattern.rowCount = EmptyPatternRows;
  }
  if (fields.packedSize == 0 || input.InformationOnly()) {
    input.Skip(fields.packedSize);
    return ShareEmptyCells(pattern, input) ? XmPartResult::Loaded : XmPartResult::Rejected;
  }
  return DecodePatternData(song, input, index, fields.packedSize) ? XmPartResult::Loaded : XmPartResult::Rejected;
}

// Patterns from first to last (file or order-list numbers) that have no data in the file.
bool LoadEmptyPatterns(Song* song, XmInput& input, int first, int last) {
  for (int p = first; p <= last; ++p) {
    song->patterns[p].rowCount = EmptyPatternRows;
    if (!ShareEmptyCells(song->patterns[p], input)) return false;
  }
  return true;
}

}  // namespace

NoteCell* SharedEmptyCells() {
  static NoteCell* const cells = MapEmptyCells();
  return cells;
}

NoteCell* AllocatePatternCells(int32_t rowCount, int channelCount) {
  const size_t bytes = CellBytes(rowCount, channelCount);
  if (bytes < MappedCellsFrom) return static_cast<NoteCell*>(std::calloc(1, bytes));
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<NoteCell*>(block);
}

void FreePatternCells(Pattern& pattern, int channelCount) {
  if (pattern.cells == nullptr || pattern.cells == SharedEmptyCells()) return;
  const size_t bytes = CellBytes(pattern.rowCount, channelCount);
  if (bytes < MappedCellsFrom) {
    std::free(pattern.cells);
  } else {
    munmap(pattern.cells, bytes);
  }
  pattern.cells = nullptr;
}

bool LoadXmPatterns(Song* song, XmInput& input, const XmHeader& header) {
  song->patterns = static_cast<Pattern*>(std::calloc(static_cast<size_t>(song->patternCount), sizeof(Pattern)));
  if (song->patterns == nullptr) {
    input.Fail("out of memory for %d patterns", song->patternCount);
    return false;
  }
  const int fileCount = std::min<int>(header.filePatternCount, MaxPatterns);
  if (header.filePatternCount > MaxPatterns)
    input.Warn("the file has %u patterns; patterns %d to %u cannot be played and are skipped",
               header.filePatternCount, MaxPatterns, header.filePatternCount - 1u);
  for (int p = 0; p < header.filePatternCount; ++p) {
    const XmPartResult result = LoadPattern(song, input, header, p);
    if (result == XmPartResult::Rejected) return false;
    if (result == XmPartResult::SourceEnded) {
      if (p >= fileCount) break;
      const bool one = p == fileCount - 1;
      input.Warn("%s %s missing (the file ends); %s empty", XmRange("pattern", "patterns", p, fileCount - 1).c_str(),
                 one ? "is" : "are", one ? "it is" : "they are");
      if (!LoadEmptyPatterns(song, input, p, fileCount - 1)) return false;
      break;
    }
  }
  // Patterns the order list names beyond the file's own play as empty 64-row patterns.
  if (song->usedPatternCount > fileCount)
    input.Warn("the order list names %s, which the file does not have; %s empty",
               XmRange("pattern", "patterns", fileCount, song->usedPatternCount - 1).c_str(),
               song->usedPatternCount - 1 == fileCount ? "it is" : "they are");
  return LoadEmptyPatterns(song, input, fileCount, song->usedPatternCount - 1);
}
