// XM patterns: headers, packed cells decoded into plain NoteCells, and the shared empty block that
// patterns without data point to, so an empty pattern costs no memory however many rows it claims.
#include <sys/mman.h>

#include <cstdlib>

#include "player/replay/channel.h"
#include "player/xm/xm_format.h"

namespace {

constexpr int CellFieldCount = 5;

NoteCell* MapEmptyCells() {
  // Read-only zero pages: they take no memory until read, and a stray write faults at once
  // instead of changing every empty pattern of every song.
  const size_t bytes = sizeof(NoteCell) * MaxPatternRows * MaxChannels;
  void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<NoteCell*>(block);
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

bool ReadPackedCell(XmInput& input, NoteCell& cell) {
  uint8_t first;
  if (!input.ReadU8(first)) return false;
  uint8_t* fields[CellFieldCount] = {&cell.note, &cell.instrument, &cell.volumeColumn, &cell.effect,
                                     &cell.param};
  if (first & XmPackedCellFlag) {
    for (int i = 0; i < CellFieldCount; ++i)
      if ((first & (1 << i)) && !input.ReadU8(*fields[i])) return false;
  } else {
    if (first != 0) cell.note = first;
    for (int i = 1; i < CellFieldCount; ++i)
      if (!input.ReadU8(*fields[i])) return false;
  }
  NormalizeCell(cell);
  return true;
}

bool ReadPatternHeader(XmInput& input, const XmHeader& header, int32_t& rowCount, uint16_t& packedSize) {
  if (header.version < XmVersionCurrentLayout) {
    uint8_t bytes[XmOldPatternHeaderSize];
    if (!input.Read(bytes, sizeof bytes)) return false;
    rowCount = bytes[5] + 1;  // stored as rows - 1
    packedSize = DecodeU16(bytes + 6);
    return true;
  }
  uint8_t bytes[XmPatternHeaderSize];
  if (!input.Read(bytes, sizeof bytes)) return false;
  rowCount = DecodeU16(bytes + 5);
  packedSize = DecodeU16(bytes + 7);
  return true;
}

bool LoadPattern(Song* song, XmInput& input, const XmHeader& header, int index) {
  Pattern& pattern = song->patterns[index];
  uint16_t packedSize = 0;
  if (!ReadPatternHeader(input, header, pattern.rowCount, packedSize)) {
    input.Fail("the file ends inside pattern %d", index);
    return false;
  }
  if (pattern.rowCount == 0) {
    input.Fail("pattern %d has no rows", index);
    return false;
  }
  if (packedSize == 0) return ShareEmptyCells(pattern, input);
  // Every cell takes at least one byte, so cells the file cannot hold are never allocated.
  const int64_t cellCount = int64_t{pattern.rowCount} * song->channelCount;
  if (cellCount > input.Remaining()) {
    input.Fail("the file ends inside pattern %d", index);
    return false;
  }
  pattern.cells = static_cast<NoteCell*>(std::calloc(static_cast<size_t>(cellCount), sizeof(NoteCell)));
  if (pattern.cells == nullptr) {
    input.Fail("out of memory for pattern %d", index);
    return false;
  }
  for (int64_t i = 0; i < cellCount; ++i) {
    if (!ReadPackedCell(input, pattern.cells[i])) {
      input.Fail("the file ends inside pattern %d", index);
      return false;
    }
  }
  return true;
}

}  // namespace

NoteCell* SharedEmptyCells() {
  static NoteCell* const cells = MapEmptyCells();
  return cells;
}

bool LoadXmPatterns(Song* song, XmInput& input, const XmHeader& header) {
  const int headerSize = header.version < XmVersionCurrentLayout ? XmOldPatternHeaderSize : XmPatternHeaderSize;
  if (int64_t{header.filePatternCount} * headerSize > input.Remaining()) {
    input.Fail("the file ends inside the patterns (%u declared)", header.filePatternCount);
    return false;
  }
  song->patterns = static_cast<Pattern*>(std::calloc(static_cast<size_t>(song->patternCount), sizeof(Pattern)));
  if (song->patterns == nullptr) {
    input.Fail("out of memory for %d patterns", song->patternCount);
    return false;
  }
  for (int p = 0; p < header.filePatternCount; ++p)
    if (!LoadPattern(song, input, header, p)) return false;
  // Patterns the order list names beyond the file's own play as empty 64-row patterns.
  for (int p = header.filePatternCount; p < song->usedPatternCount; ++p) {
    song->patterns[p].rowCount = EmptyPatternRows;
    if (!ShareEmptyCells(song->patterns[p], input)) return false;
  }
  return true;
}
