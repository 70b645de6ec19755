#pragma once
// Number sequences: a column of numbers for the clipboard, ready to be
// pasted as a one-column data source whose column is named by the header.
//
// May call: the dialog framework (ui/), appkit's pasteboard and the support
// library.

#include <cstdint>
#include <string>

// The settings of the dialog "CreateNumbers".
struct NumberSequenceData {
  std::int32_t first = 1;    // the first number, always written (field tag 3)
  std::int32_t last = 1000;  // where counting stops (tag 4)
  std::int32_t step = 1;     // only its absolute value counts; never 0 after OK (tag 5)
  std::uint32_t digits = 4;  // minimum width, padded with zeros (tag 6)
  std::string header;        // first line when not empty; at most 254 bytes (tag 7)
};

// Sets the defaults above and runs the dialog "CreateNumbers"; true when the
// user confirmed. OK (tag 1) reads the fields: numbers as integers held at
// the limits of their type (the digit count within 0 .. 9999), the header
// only when it is at most 254 bytes long (a longer one leaves it empty). A
// step of 0 would never end: OK then shows "sequenceStepZeroErr" and the
// dialog stays open.
bool getNumberSequenceData(NumberSequenceData& data);

// The text of the sequence: the header and a line feed when there is one,
// then one line per number, each padded with zeros to at least digits
// characters (a minus sign counts) and ending in a line feed. Counting runs
// from first by |step| towards last (up when first < last, else down) and
// stops past last; first is always written. A step of 0 writes first alone.
std::string numberSequenceText(const NumberSequenceData& data);

// The number sequence command: runs the dialog and, on OK, replaces the
// clipboard's contents with numberSequenceText as plain text. True then.
bool doNumberSequenceBtn();
