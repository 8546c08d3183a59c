// SPDX-License-Identifier: MIT
#include "SerialValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
// Turns a board's bytes into numbers, either from text lines or from binary frames. Both readers
// keep an unfinished piece between calls to Feed, so a line or frame may be split over several
// reads, and both append to the caller's vector without clearing it. Text gathers in m_line until
// a line end, then Line splits it into fields and keeps the chosen one. Binary bytes gather in
// m_pending, where SyncAt finds the frames and Decode takes one channel from each. The counters
// grow until TakeCounts or TakeSkippedBytes hands them over and zeroes them.
bool IsSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t';
}

// `b` points into the line being read and has no terminator, so the lengths must agree before the
// loop may index both. Case is ignored: a choice of "Pot" matches "pot:512".
bool SameLabel(const std::string& a, const char* b, std::size_t length)
{
    if (a.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; 'b' and 'B' both give 11.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // tolower is undefined for a negative char, hence the cast to unsigned first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}
} // namespace

ValueChoice ValueChoice::Parse(const std::string& text)
{
    ValueChoice choice;
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return choice;
    // `first` was found, so a last non-blank exists too: " pot " has them at 1 and 3, which gives
    // 3 characters.
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::size_t column = 0;
    const auto read = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), column);
    // Only a text that is a number to its end is a column. "0", "3a", "-1" and a number too large
    // for size_t all become labels.
    if (read.ec == std::errc() && read.ptr == trimmed.data() + trimmed.size() && column >= 1) {
        choice.column = column;
    } else {
        // Column 0 is what tells Describe and Line that the label decides.
        choice.column = 0;
        choice.label = trimmed;
    }
    return choice;
}

std::string ValueChoice::Describe() const
{
    return column > 0 ? "column " + std::to_string(column) : "label '" + label + "'";
}

// `value` may have been written even when the result is false: "12V" stores 12 before the leftover
// V refuses it.
bool ParseValue(const char* text, std::size_t length, double& value)
{
    const char* first = text;
    const char* last = text + length;
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (first != last && *first == '+')
        ++first;
    if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '-' || *first == '.'))
        return false; // from_chars would take "inf" and "nan"
    const auto read = std::from_chars(first, last, value);
    // The whole field must be used up. The finite test is still needed after the check of the
    // first character, as "-inf" passes that one by its minus sign.
    return read.ec == std::errc() && read.ptr == last && std::isfinite(value);
}

void TextLineReader::Restart()
{
    Break();
    // Must come after Break(), which clears m_opening.
    m_opening = true;
    m_openingLength = 0;
}

// Drops only what belongs to the line in progress; the counts and the last shape stay for the next
// message.
void TextLineReader::Break()
{
    m_line.clear();
    m_opening = false;
    m_skipping = false;
    m_lastWasCr = false;
}

TextLineReader::Counts TextLineReader::TakeCounts()
{
    const Counts counts = m_counts;
    m_counts = Counts{};
    return counts;
}

// Each byte meets one of three states, kept in members across calls: in the partial line after an
// opening, skipping an over-long line, or collecting into m_line.
void TextLineReader::Feed(const char* bytes, std::size_t count, std::vector<double>& values)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (m_opening) {
            if (c == '\n' || c == '\r') { // the partial line ends here
                m_opening = false;
                // Remembered so that the LF of a CRLF that ended the partial line is not taken for
                // an empty line of its own.
                m_lastWasCr = c == '\r';
                continue;
            }
            // 512 bytes are let pass as a tail; the 513th turns the state to skipping and goes on
            // below, where it is counted as past the opening and then dropped.
            if (++m_openingLength <= kLongestLine)
                continue;
            m_opening = false; // no line's tail is this long: noise, skipped as an over-long line
            m_skipping = true;
            ++m_counts.overlong;
        }
        ++m_bytesPastOpening;
        if (c == '\n' || c == '\r') {
            const bool secondOfCrLf = c == '\n' && m_lastWasCr;
            m_lastWasCr = c == '\r';
            if (secondOfCrLf)
                continue;
            if (m_skipping) {
                // The line was already counted as over-long when it outgrew the limit, so its end
                // adds nothing.
                m_skipping = false; // the rest of an over-long line ends here
                m_line.clear();
                continue;
            }
            Line(m_line.data(), m_line.size(), values);
            m_line.clear();
            continue;
        }
        m_lastWasCr = false;
        if (m_skipping)
            continue;
        // A line of exactly 512 bytes is still read, because its line end is handled above; only a
        // 513th byte of content gets here.
        if (m_line.size() == kLongestLine) {
            ++m_counts.overlong;
            m_line.clear();
            m_skipping = true;
            continue;
        }
        m_line.push_back(c);
    }
}

// Reads all fields before choosing one, so a word anywhere refuses the line, even behind the
// chosen value. With the label "b", the line "a:1, b:2" becomes the fields a=1 and b=2 and appends
// 2. The labels point into `text` and are good only during this call.
void TextLineReader::Line(const char* text, std::size_t length, std::vector<double>& values)
{
    // Fields, each a value with or without a label ("pot:512"; also "pot: 512").
    struct Field
    {
        const char* label;
        std::size_t labelLength;
        double value;
    };
    // As many as a line of the longest length can hold (a value and a
    // separator each): a line is never refused for how many values it has.
    Field fields[(kLongestLine + 1) / 2];
    std::size_t fieldCount = 0;
    const char* pendingLabel = nullptr; // "pot:" with its value in the next field
    std::size_t pendingLength = 0;
    bool numbers = true;
    for (std::size_t i = 0; i < length && numbers;) {
        // A run of separators counts as one, so "1, 2" has two columns, not three.
        while (i < length && IsSeparator(text[i]))
            ++i;
        if (i == length)
            break;
        const std::size_t start = i;
        while (i < length && !IsSeparator(text[i]))
            ++i;
        const char* field = text + start;
        std::size_t fieldLength = i - start;
        const char* label = pendingLabel;
        std::size_t labelLength = pendingLength;
        // A label waits for one field only; the next field starts without it.
        pendingLabel = nullptr;
        if (const void* colon = std::memchr(field, ':', fieldLength)) {
            // Two labels in a row, as in "a: b:3", leave the first without a value.
            if (label) {
                numbers = false;
                break;
            }
            label = field;
            // In "pot:512" the colon is at 3, so the label has 3 characters, the field moves on by
            // 4 and 3 of its 7 characters remain.
            labelLength = static_cast<const char*>(colon) - field;
            field += labelLength + 1;
            fieldLength -= labelLength + 1;
            if (fieldLength == 0) {
                pendingLabel = label;
                pendingLength = labelLength;
                continue;
            }
        }
        double value = 0.0;
        if (fieldCount == std::size(fields) || !ParseValue(field, fieldLength, value)) {
            numbers = false;
            break;
        }
        fields[fieldCount++] = Field{label, labelLength, value};
    }
    // A blank line and a line that ends in a label without its value count here too.
    if (!numbers || pendingLabel || fieldCount == 0) {
        ++m_counts.other;
        return;
    }
    for (std::size_t f = 0; f < fieldCount; ++f) {
        // Columns count from 1 while `f` counts from 0. If a label occurs twice in a line, the
        // first one wins.
        const bool chosen = m_choice.column > 0 ? f + 1 == m_choice.column
                                                : fields[f].label && SameLabel(m_choice.label, fields[f].label,
                                                                               fields[f].labelLength);
        if (chosen) {
            values.push_back(fields[f].value);
            ++m_counts.values;
            return;
        }
    }
    ++m_counts.withoutChoice;
    if (m_choice.column > 0) {
        m_lastShape = std::to_string(fieldCount) + (fieldCount == 1 ? " column" : " columns");
    } else {
        m_lastShape = "labels ";
        for (std::size_t f = 0; f < fieldCount; ++f) {
            if (f > 0)
                m_lastShape += ", ";
            m_lastShape += fields[f].label ? std::string(fields[f].label, fields[f].labelLength) : "(none)";
        }
    }
}

std::size_t EncodedSize(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::U8:
        return 1;
    case SampleEncoding::I16LE:
    case SampleEncoding::U16LE:
        return 2;
    case SampleEncoding::I32LE:
    case SampleEncoding::F32LE:
        return 4;
    }
    return 1;
}

// Names must match exactly, in lower case; `encoding` is left alone when none does.
bool ParseEncoding(const std::string& name, SampleEncoding& encoding)
{
    static const struct
    {
        const char* name;
        SampleEncoding encoding;
    } kNames[] = {{"u8", SampleEncoding::U8},       {"i16le", SampleEncoding::I16LE}, {"u16le", SampleEncoding::U16LE},
                  {"i32le", SampleEncoding::I32LE}, {"f32le", SampleEncoding::F32LE}};
    for (const auto& known : kNames)
        if (name == known.name) {
            encoding = known.encoding;
            return true;
        }
    return false;
}

// The frame size is computed from m_sync, not from the moved-from argument, so m_sync must stay
// declared before m_frameSize. Two sync bytes and three I16LE channels make 2 + 3 * 2 = 8 bytes.
// `channel` must be below `channels`, as the offset of the value is taken from it directly.
BinaryFrameReader::BinaryFrameReader(SampleEncoding encoding, std::size_t channels, std::size_t channel,
                                     std::vector<std::uint8_t> sync)
    : m_encoding(encoding), m_channel(channel), m_sync(std::move(sync)),
      m_frameSize(m_sync.size() + std::max<std::size_t>(channels, 1) * EncodedSize(encoding))
{
}

void BinaryFrameReader::Restart()
{
    m_pending.clear();
}

void BinaryFrameReader::EndDatagram(std::vector<double>& values)
{
    // Feed leaves exactly one whole frame behind when only the following sync is lacking. Without
    // sync bytes it has already taken every whole frame, so what is left is a part.
    if (!m_sync.empty() && m_pending.size() == m_frameSize && SyncAt(0)) {
        const double value = Decode(m_pending.data() + m_sync.size() + m_channel * EncodedSize(m_encoding));
        if (std::isfinite(value))
            values.push_back(value);
    }
    m_pending.clear();
}

std::uint64_t BinaryFrameReader::TakeSkippedBytes()
{
    const std::uint64_t skipped = m_skipped;
    m_skipped = 0;
    return skipped;
}

double BinaryFrameReader::Decode(const std::uint8_t* at) const
{
    // Built by shifts, so the result does not depend on the byte order of the machine; bytes
    // beyond the encoded size are not touched.
    const std::uint32_t word = static_cast<std::uint32_t>(at[0]) |
                               (EncodedSize(m_encoding) >= 2 ? static_cast<std::uint32_t>(at[1]) << 8 : 0u) |
                               (EncodedSize(m_encoding) == 4 ? static_cast<std::uint32_t>(at[2]) << 16 |
                                                                   static_cast<std::uint32_t>(at[3]) << 24
                                                             : 0u);
    switch (m_encoding) {
    case SampleEncoding::U8:
    case SampleEncoding::U16LE:
        return word;
    case SampleEncoding::I16LE:
        // Narrowed to 16 bits before the sign is applied: the bytes FE FF give the word 0xFFFE,
        // which is -2.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
    case SampleEncoding::I32LE:
        return static_cast<std::int32_t>(word);
    case SampleEncoding::F32LE: {
        float value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    }
    return 0.0;
}

// The caller makes sure that m_pending reaches past `position` by the length of the sync.
bool BinaryFrameReader::SyncAt(std::size_t position) const
{
    return std::equal(m_sync.begin(), m_sync.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(position));
}

void BinaryFrameReader::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<double>& values)
{
    m_pending.insert(m_pending.end(), bytes, bytes + count);
    const std::size_t valueAt = m_sync.size() + m_channel * EncodedSize(m_encoding);
    // With sync bytes a frame needs the next one's sync behind it.
    const std::size_t needed = m_frameSize + m_sync.size();
    std::size_t position = 0;
    while (m_pending.size() - position >= needed) {
        // Moves on by one byte, not by a frame, so that no alignment is missed. Sync bytes that
        // occur by chance among the values are passed over unless the sync is found again one
        // frame later.
        if (!m_sync.empty() && !(SyncAt(position) && SyncAt(position + m_frameSize))) {
            ++position;
            ++m_skipped;
            continue;
        }
        const double value = Decode(m_pending.data() + position + valueAt);
        if (std::isfinite(value)) // a float frame may hold anything
            values.push_back(value);
        // A frame whose value was not finite is used up all the same, which keeps the alignment.
        position += m_frameSize;
    }
    // Erased once after the loop; fewer than `needed` bytes stay for the next call.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(position));
}

// Spaces are skipped anywhere, even between the two digits of a byte. On false, `bytes` holds the
// pairs read so far: "A5 5" leaves A5.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    int high = -1;
    for (const char c : text) {
        if (c == ' ')
            continue;
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return high < 0;
}
