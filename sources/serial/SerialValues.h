// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which value of a sample set to show: a column (text) or channel (binary)
// counted from 1, or, in text, the label printed before it ("pot:512").
struct ValueChoice
{
    std::size_t column = 1; // 0 when chosen by label
    std::string label;

    // "3" is column 3, "" column 1; anything else a label.
    static ValueChoice Parse(const std::string& text);
    std::string Describe() const; // "column 3", "label 'pot'"
};

// Reads the lines a board prints in the common serial-plotter convention:
// one sample set a line; LF, CRLF or a bare CR ends a line; fields apart by
// commas, spaces or tabs; a field is `value` or `label:value`. A line that
// is not entirely numbers (a boot banner, a debug print) is skipped, as is
// a line without the chosen value. Lines longer than kLongestLine bytes are
// dropped (noise at a wrong baud rate never grows memory), and so is the
// first line after a Restart: a port opened mid-line hands over its tail.
// After a Break (the board reset or paused) the next byte starts a line.
// Numbers take a full stop as the decimal separator, whatever the locale.
class TextLineReader
{
public:
    static constexpr std::size_t kLongestLine = 512;

    explicit TextLineReader(ValueChoice choice) : m_choice(std::move(choice)) {}

    // Appends the chosen value of every complete line in `bytes` to `values`.
    void Feed(const char* bytes, std::size_t count, std::vector<double>& values);

    // The port was opened (again): the next line may be partial.
    void Restart();
    // The stream broke off (a silence): a line begun before it is dropped,
    // and the next byte starts a line.
    void Break();

    // Bytes fed since the start, but for the partial line after a Restart:
    // what the board sent as lines, readable or not.
    std::uint64_t BytesPastOpening() const { return m_bytesPastOpening; }

    // What the lines looked like since the counts were last taken.
    struct Counts
    {
        std::uint64_t values = 0;       // lines that gave the chosen value
        std::uint64_t withoutChoice = 0; // lines of numbers without it
        std::uint64_t other = 0;         // lines that are not numbers
        std::uint64_t overlong = 0;      // lines dropped for their length
    };
    Counts TakeCounts();

    // The fields of the last line of numbers that lacked the chosen value,
    // for a message: "2 columns" or "labels a, b".
    const std::string& LastShape() const { return m_lastShape; }

private:
    void Line(const char* text, std::size_t length, std::vector<double>& values);

    const ValueChoice m_choice;
    std::string m_line;
    bool m_opening = true;   // in the partial line after a Restart
    std::size_t m_openingLength = 0;
    bool m_skipping = false; // the rest of an over-long line
    bool m_lastWasCr = false;
    std::uint64_t m_bytesPastOpening = 0;
    Counts m_counts;
    std::string m_lastShape;
};

// A number as boards print it: decimal with a full stop, an optional sign
// and exponent; finite. False for anything else.
bool ParseValue(const char* text, std::size_t length, double& value);

// How binary sample sets encode each value: little-endian throughout.
enum class SampleEncoding { U8, I16LE, U16LE, I32LE, F32LE };
std::size_t EncodedSize(SampleEncoding encoding);
// "u8", "i16le", ...; false for a name not among them.
bool ParseEncoding(const std::string& name, SampleEncoding& encoding);

// Reads binary sample sets: frames of `channels` values, interleaved, each
// frame led by the `sync` bytes if there are any. With sync bytes, a frame
// counts only when the next frame's sync follows it where it should, so a
// lost or extra byte costs the frames it touched and the reader realigns
// on the sync bytes by itself; without, frames are counted from the first
// byte after a Restart (an opening, or a break in the stream: a board that
// resets mid-frame starts its next frame afresh).
class BinaryFrameReader
{
public:
    BinaryFrameReader(SampleEncoding encoding, std::size_t channels, std::size_t channel,
                      std::vector<std::uint8_t> sync);

    void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<double>& values);
    void Restart();
    // The bytes fed since the last call were one datagram, which holds
    // whole frames: its last frame, which no sync bytes follow, counts if it
    // is whole; a part of one is dropped. The next byte starts a frame.
    void EndDatagram(std::vector<double>& values);

    // Bytes passed over while looking for sync bytes since last asked.
    std::uint64_t TakeSkippedBytes();

private:
    double Decode(const std::uint8_t* at) const;
    bool SyncAt(std::size_t position) const;

    const SampleEncoding m_encoding;
    const std::size_t m_channel;  // from 0
    const std::vector<std::uint8_t> m_sync;
    const std::size_t m_frameSize; // sync and values
    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_skipped = 0;
};

// Hex bytes as DSO_SERIAL_SYNC gives them ("A55A", "a5 5a"); false for odd
// digits or anything not hex.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
