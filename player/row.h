// Row processing: what the first tick of every row does to each channel.
#pragma once

#include <cstdint>

struct Song;
struct NoteCell;

// The cells of the current row: null when the pattern has no cells; a shared empty row when the
// row lies beyond the pattern (a break into a shorter pattern plays as an empty row).
const NoteCell* CurrentRowCells(const Song* song);
// Tick 0 of a row: notes, instruments, volume column and row-start effects of every channel.
void ProcessRow(Song* song);
