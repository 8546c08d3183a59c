// SPDX-License-Identifier: MIT
#include "SerialConfig.h"
#include "NetworkAddress.h"
#include "PortKinds.h"
#include "SerialValues.h"

#include <gtest/gtest.h>

#include <limits>

#include <clocale>
#include <map>

namespace
{
std::vector<double> ReadText(const std::string& bytes, const std::string& choice = "", std::size_t chunk = 0)
{
    TextLineReader reader(ValueChoice::Parse(choice));
    std::vector<double> values;
    if (chunk == 0)
        chunk = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        reader.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at), values);
    return values;
}
} // namespace

// Every line below follows a partial first line ("7\n"), which is dropped.
TEST(TextLines, TheConventionBoardsPrint)
{
    struct Case
    {
        const char* bytes;
        const char* choice;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"7\n1\n2\n-3\n", "", {1, 2, -3}},                          // LF
        {"7\r\n1\r\n2\r\n", "", {1, 2}},                            // CRLF
        {"7\r1\r2\r", "", {1, 2}},                                  // a bare CR
        {"7\n1\r\n2\r3\n", "", {1, 2, 3}},                          // mixed
        {"7\n\n\r\n1\n\n2\n", "", {1, 2}},                          // empty lines
        {"7\n1,10\n2 20\n3\t30\n4, 40\n", "2", {10, 20, 30, 40}},  // commas, spaces, tabs
        {"7\na:1,b:10\na:2,b:20\n", "b", {10, 20}},                 // labels
        {"7\na:1 b:10\n", "B", {10}},                               // labels in any case
        {"7\npot: 512 temp: 21.5\n", "temp", {21.5}},               // "label: value"
        {"7\na:1,b:10\n", "2", {10}},                               // a labelled line by column
        {"7\n+1.5\n-0.25\n1e3\n.5\n", "", {1.5, -0.25, 1000, 0.5}}, // number forms
        {"7\nReady.\n1\nsensor ok, 3 found\n2\n", "", {1, 2}},      // banners and debug lines
        {"7\n1,x\n2,3\n", "1", {2}},                                // a line not all numbers
        {"7\n1\n1,2\n3\n", "2", {2}},                               // lines without the value
        {"7\nnan\ninf\n1\n", "", {1}},                              // no infinities
        {"7\n12:30:45\n1\n", "", {1}},                              // a clock is not a value
        {"7\n1,2,\n", "2", {2}},                                    // a trailing comma
        {"1\n2", "", {}},                                           // no complete line yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadText(c.bytes, c.choice), c.values) << testing::PrintToString(c.bytes);
        EXPECT_EQ(ReadText(c.bytes, c.choice, 1), c.values) << "a byte at a time: " << testing::PrintToString(c.bytes);
    }
}

TEST(TextLines, DecimalPointWhateverTheLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale";
    EXPECT_EQ(ReadText("0\n2.5\n2,5\n", "1"), (std::vector<double>{2.5, 2}));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextLines, OverlongLinesAreDroppedAndMemoryStaysBounded)
{
    TextLineReader reader(ValueChoice{});
    std::vector<double> values;
    reader.Feed("x\n", 2, values);
    const std::string garbage(100000, '\x95'); // a wrong baud rate: no line end for ever
    for (int i = 0; i < 10; ++i)
        reader.Feed(garbage.data(), garbage.size(), values);
    const std::string longLine = std::string(TextLineReader::kLongestLine + 1, '1') + "\n5\n";
    reader.Feed(longLine.data(), longLine.size(), values);
    EXPECT_EQ(values, (std::vector<double>{5})); // neither the garbage nor the long line of digits
    EXPECT_GE(reader.TakeCounts().overlong, 1u);
    // Exactly the longest length still counts.
    const std::string longest = std::string(TextLineReader::kLongestLine - 1, ' ') + "9\n";
    reader.Feed(longest.data(), longest.size(), values);
    EXPECT_EQ(values.back(), 9);
}

// A line of the longest length holds at most 256 one-digit values: every
// one of them can be chosen (more than 64 values was taken for garbage).
TEST(TextLines, AsManyValuesAsTheLongestLineHolds)
{
    for (std::size_t count : {std::size_t{65}, std::size_t{200}, (TextLineReader::kLongestLine + 1) / 2}) {
        std::string line;
        for (std::size_t i = 1; i <= count; ++i)
            line += (i > 1 ? "," : "") + std::string(i == count ? "7" : "1");
        ASSERT_LE(line.size(), TextLineReader::kLongestLine);
        // The first line read is taken for the tail of one: an empty one.
        EXPECT_EQ(ReadText("\n" + line + "\n", std::to_string(count)), (std::vector<double>{7}))
            << count << " values";
    }
}

TEST(TextLines, RestartDropsThePartialLineAndCountsSayWhatCame)
{
    TextLineReader reader(ValueChoice::Parse("3"));
    std::vector<double> values;
    const std::string first = "x\n1,2,3\nhello\n1,2\n5,6,";
    reader.Feed(first.data(), first.size(), values);
    const TextLineReader::Counts counts = reader.TakeCounts();
    EXPECT_EQ(counts.values, 1u);
    EXPECT_EQ(counts.other, 1u);
    EXPECT_EQ(counts.withoutChoice, 1u);
    EXPECT_EQ(reader.LastShape(), "2 columns");
    reader.Restart(); // reopened: "7\n" is the tail of some line
    const std::string second = "7\n4,5,6\n";
    reader.Feed(second.data(), second.size(), values);
    EXPECT_EQ(values, (std::vector<double>{3, 6}));

    TextLineReader byLabel(ValueChoice::Parse("volts"));
    const std::string labelled = "\na:1,b:2\n";
    byLabel.Feed(labelled.data(), labelled.size(), values);
    EXPECT_EQ(byLabel.LastShape(), "labels a, b");
}

TEST(BinaryFrames, EachFormatLittleEndian)
{
    struct Case
    {
        const char* format;
        std::vector<std::uint8_t> bytes;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"u8", {0, 1, 255}, {0, 1, 255}},
        {"i16le", {0x34, 0x12, 0xff, 0xff, 0x00, 0x80}, {0x1234, -1, -32768}},
        {"u16le", {0x34, 0x12, 0xff, 0xff}, {0x1234, 65535}},
        {"i32le", {0x78, 0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0xff}, {0x12345678, -2}},
        {"f32le", {0x00, 0x00, 0x20, 0x40, 0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0xbf}, {2.5, -1}}, // NaN dropped
    };
    for (const Case& c : cases) {
        SampleEncoding encoding{};
        ASSERT_TRUE(ParseEncoding(c.format, encoding));
        BinaryFrameReader reader(encoding, 1, 0, {});
        std::vector<double> values;
        for (std::uint8_t byte : c.bytes) // split anywhere
            reader.Feed(&byte, 1, values);
        EXPECT_EQ(values, c.values) << c.format;
    }
    SampleEncoding unused{};
    EXPECT_FALSE(ParseEncoding("i16be", unused));
}

TEST(BinaryFrames, ChannelsWithAndWithoutSyncAndRealignAfterALostByte)
{
    // Frames of A5 5A, then channel 1 and channel 2 as i16le.
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t frame[] = {0xa5, 0x5a, std::uint8_t(i), 0, std::uint8_t(100 + i), 0};
        stream.insert(stream.end(), frame, frame + 6);
    }
    const auto read = [](const std::vector<std::uint8_t>& bytes, std::size_t channel, std::vector<std::uint8_t> sync) {
        BinaryFrameReader reader(SampleEncoding::I16LE, 2, channel, std::move(sync));
        std::vector<double> values;
        reader.Feed(bytes.data(), bytes.size(), values);
        return values;
    };
    // With sync: a frame counts once the next sync is seen, so the last waits.
    EXPECT_EQ(read(stream, 1, {0xa5, 0x5a}), (std::vector<double>{100, 101, 102, 103, 104}));
    // Joined anywhere after two garbage bytes: realigned.
    std::vector<std::uint8_t> late(stream.begin() + 3, stream.end());
    EXPECT_EQ(read(late, 0, {0xa5, 0x5a}), (std::vector<double>{1, 2, 3, 4}));
    // A byte lost in frame 2: that frame goes, the rest are right again.
    std::vector<std::uint8_t> lost = stream;
    lost.erase(lost.begin() + 2 * 6 + 3);
    EXPECT_EQ(read(lost, 0, {0xa5, 0x5a}), (std::vector<double>{0, 1, 3, 4}));
    // A byte too many: the same.
    std::vector<std::uint8_t> extra = stream;
    extra.insert(extra.begin() + 2 * 6 + 3, 0x77);
    EXPECT_EQ(read(extra, 0, {0xa5, 0x5a}), (std::vector<double>{0, 1, 3, 4}));
    // Without sync bytes frames count from the first byte.
    const std::vector<std::uint8_t> plain = {1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(read(plain, 1, {}), (std::vector<double>{2, 4}));
}

TEST(BinaryFrames, ADatagramsLastWholeFrameCountsAndAPartOneIsDropped)
{
    // u16le behind A5 5A: frames of four bytes.
    const auto frame = [](int v) {
        return std::vector<std::uint8_t>{0xa5, 0x5a, static_cast<std::uint8_t>(v), 0};
    };
    struct Case
    {
        const char* what;
        std::vector<std::vector<std::uint8_t>> datagrams;
        std::vector<double> values;
    };
    std::vector<std::uint8_t> two = frame(1), cut = frame(3);
    two.insert(two.end(), {0xa5, 0x5a, 2, 0});
    cut.insert(cut.end(), {0xa5, 0x5a, 9}); // a frame cut off
    const Case cases[] = {
        {"whole frames, the last confirmed by no sync", {two, frame(7)}, {1, 2, 7}},
        {"a part of a frame at the end: dropped, not joined to the next", {cut, frame(4)}, {3, 4}},
    };
    for (const Case& c : cases) {
        BinaryFrameReader reader(SampleEncoding::U16LE, 1, 0, {0xa5, 0x5a});
        std::vector<double> values;
        for (const auto& datagram : c.datagrams) {
            reader.Feed(datagram.data(), datagram.size(), values);
            reader.EndDatagram(values);
        }
        EXPECT_EQ(values, c.values) << c.what;
    }
    // Without sync bytes each datagram starts a frame.
    BinaryFrameReader plain(SampleEncoding::U16LE, 1, 0, {});
    std::vector<double> values;
    const std::uint8_t odd[] = {5, 0, 6}, next[] = {8, 0};
    plain.Feed(odd, sizeof odd, values);
    plain.EndDatagram(values);
    plain.Feed(next, sizeof next, values);
    plain.EndDatagram(values);
    EXPECT_EQ(values, (std::vector<double>{5, 8}));
}

TEST(BinaryFrames, GarbageNeverGrowsMemory)
{
    BinaryFrameReader reader(SampleEncoding::U8, 1, 0, {0xa5, 0x5a});
    std::vector<double> values;
    const std::vector<std::uint8_t> noise(1 << 20, 0x33);
    reader.Feed(noise.data(), noise.size(), values);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(reader.TakeSkippedBytes(), noise.size() - 4); // all but a frame and a sync kept for the next bytes
}

TEST(SerialConfig, SettingsReadAndRefused)
{
    const auto read = [](std::map<std::string, std::string> settings, SerialConfig& config, std::string& problem) {
        return ReadSerialConfig([&](const char* name) { return settings[name]; }, config, problem);
    };
    SerialConfig config;
    std::string problem;
    ASSERT_TRUE(read({}, config, problem));
    EXPECT_EQ(config.baud, 115200u);
    EXPECT_TRUE(config.text);
    EXPECT_EQ(config.choice.column, 1u);
    EXPECT_EQ(config.rate, 0.0);
    EXPECT_DOUBLE_EQ(config.Volts(250), 0.25); // the numbers are millivolts

    ASSERT_TRUE(read({{"DSO_SERIAL_PORT", "COM12"}, {"DSO_SERIAL_BAUD", "2000000"}, {"DSO_SERIAL_FORMAT", "i16le"},
                      {"DSO_SERIAL_CHANNELS", "3"}, {"DSO_SERIAL_SYNC", "a5 5A"}, {"DSO_SERIAL_CHANNEL", "3"},
                      {"DSO_SERIAL_SCALE", "4.888"}, {"DSO_SERIAL_OFFSET", "512"}, {"DSO_SERIAL_RATE", "1000"}},
                     config, problem))
        << problem;
    EXPECT_EQ(config.port, "COM12");
    EXPECT_EQ(config.baud, 2000000u);
    EXPECT_FALSE(config.text);
    EXPECT_EQ(config.encoding, SampleEncoding::I16LE);
    EXPECT_EQ(config.sync, (std::vector<std::uint8_t>{0xa5, 0x5a}));
    EXPECT_EQ(config.choice.column, 3u);
    EXPECT_DOUBLE_EQ(config.Volts(1023), (1023 - 512) * 4.888 / 1000);
    EXPECT_EQ(config.rate, 1000.0);

    ASSERT_TRUE(read({{"DSO_SERIAL_CHANNEL", "pot"}}, config, problem));
    EXPECT_EQ(config.choice.label, "pot");

    struct Refused
    {
        const char* name;
        const char* value;
        const char* says;
    };
    const Refused refused[] = {
        {"DSO_SERIAL_BAUD", "1200", "bootloader"},
        {"DSO_SERIAL_BAUD", "fast", "not a baud rate"},
        {"DSO_SERIAL_BAUD", "9600.5", "not a baud rate"},
        {"DSO_SERIAL_FORMAT", "u12", "use text, u8"},
        {"DSO_SERIAL_CHANNELS", "0", "1 to 64"},
        {"DSO_SERIAL_SYNC", "A55", "in hex"},
        {"DSO_SERIAL_SCALE", "0", "other than 0"},
        {"DSO_SERIAL_SCALE", "4,888", "other than 0"},
        {"DSO_SERIAL_OFFSET", "half", "a number"},
        {"DSO_SERIAL_RATE", "-5", "positive"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(read({{r.name, r.value}}, config, problem)) << r.name << "=" << r.value;
        EXPECT_NE(problem.find(std::string(r.name) + "='" + r.value + "'"), std::string::npos) << problem;
        EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    }
    // A binary channel beyond the frame, or chosen by label.
    EXPECT_FALSE(read({{"DSO_SERIAL_FORMAT", "u8"}, {"DSO_SERIAL_CHANNELS", "2"}, {"DSO_SERIAL_CHANNEL", "3"}},
                      config, problem));
    EXPECT_NE(problem.find("channels 1 to 2"), std::string::npos) << problem;
    EXPECT_FALSE(read({{"DSO_SERIAL_FORMAT", "u8"}, {"DSO_SERIAL_CHANNEL", "pot"}}, config, problem));
}

// What the ring is handed: the volts in single precision, a value beyond
// its range held at the largest float of its sign (not converted as it is,
// which is undefined).
TEST(SerialConfig, SampleVoltsStayWithinFloat)
{
    SerialConfig config;
    const float largest = std::numeric_limits<float>::max();
    EXPECT_EQ(config.SampleVolts(250), 0.25f);
    EXPECT_EQ(config.SampleVolts(1e300), largest);
    EXPECT_EQ(config.SampleVolts(-1e300), -largest);
    EXPECT_EQ(config.SampleVolts(3.5e41), largest); // 3.5e38 V: just beyond
}

TEST(RateMeter, CountsOverASecondOrMoreThroughBursts)
{
    // 1000 samples a second, delivered in 16 ms bursts with jitter; a rush
    // of 200 old samples first.
    RateMeter meter;
    double t = 100.0;
    EXPECT_FALSE(meter.Add(200, t));
    bool known = false;
    for (int burst = 1; burst < 200 && !known; ++burst) {
        const double at = t + burst * 0.016 + ((burst % 3) - 1) * 0.004;
        known = meter.Add(16, at);
        EXPECT_TRUE(!known || at - t <= 2.0) << "measured over more than two seconds";
        EXPECT_TRUE(!known || at - t >= 1.0) << "measured over less than a second";
    }
    ASSERT_TRUE(known);
    EXPECT_NEAR(meter.Rate(), 1000.0, 3.0);

    // A slow board: one sample every 2.5 s, each line at once.
    RateMeter slow;
    double at = 0.0;
    while (!slow.Add(1, at) && at < 60.0)
        at += 2.5;
    EXPECT_EQ(slow.Rate(), 0.4);
    EXPECT_LE(at, 10.0) << "measured over more than five samples";
}

TEST(RateMeter, RoundsToThreeFigures)
{
    EXPECT_EQ(RoundedRate(48012.0), 48000.0);
    EXPECT_EQ(RoundedRate(1234.5), 1230.0);
    EXPECT_EQ(RoundedRate(99.96), 100.0);
    EXPECT_EQ(RoundedRate(0.0), 0.0);
    EXPECT_EQ(ShownNumber(4320.0), "4320");
    EXPECT_EQ(ShownNumber(12.5), "12.5");
    EXPECT_EQ(ShownNumber(2.0), "2");
    EXPECT_EQ(ShownNumber(0.4), "0.4");
    EXPECT_EQ(ShownNumber(RoundedRate(1.0 / 60)), "0.0167");
}

TEST(PortKinds, UsbSerialDevicesByTheirNameInTheRegistry)
{
    struct Case
    {
        const char* device;
        bool usb;
    };
    for (const Case& c : {Case{"\\Device\\USBSER000", true}, Case{"\\Device\\VCP0", true},
                          Case{"\\Device\\Silabser0", true}, Case{"\\Device\\CH341SER0", true},
                          Case{"\\Device\\Serial0", false}, Case{"\\DEVICE\\SERIAL1", false},
                          Case{"\\Device\\BthModem2", false}})
        EXPECT_EQ(IsUsbSerialDevice(c.device), c.usb) << c.device;
}

TEST(NetworkAddress, TheThreeFormsWithNamesAndBracketedIPv6)
{
    using Kind = NetworkAddress::Kind;
    struct Case
    {
        const char* text;
        bool ok;
        Kind kind;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"tcp://192.168.4.1:23", true, Kind::Connect, "192.168.4.1", "23"},
        {"tcp://esp32.local:9000", true, Kind::Connect, "esp32.local", "9000"},
        {"tcp://[::1]:9000", true, Kind::Connect, "::1", "9000"},
        {"tcp-listen://:9000", true, Kind::Listen, "", "9000"},
        {"tcp-listen://9000", true, Kind::Listen, "", "9000"},
        {"tcp-listen://127.0.0.1:9000", true, Kind::Listen, "127.0.0.1", "9000"},
        {"udp://[::]:4210", true, Kind::Datagrams, "::", "4210"},
        {"udp://:65535", true, Kind::Datagrams, "", "65535"},
        {"tcp://:9000", false, Kind::Connect, "", ""},      // no host to connect to
        {"tcp://host", false, Kind::Connect, "", ""},       // no port
        {"tcp://host:0", false, Kind::Connect, "", ""},
        {"tcp://host:65536", false, Kind::Connect, "", ""},
        {"tcp://host:90a", false, Kind::Connect, "", ""},
        {"tcp://::1:9000", false, Kind::Connect, "", ""},   // IPv6 without brackets
        {"tcp://[::1]9000", false, Kind::Connect, "", ""},
        {"udp://[::1", false, Kind::Datagrams, "", ""},
    };
    for (const Case& c : cases) {
        NetworkAddress address;
        std::string problem;
        ASSERT_TRUE(IsNetworkAddress(c.text)) << c.text;
        ASSERT_EQ(ParseNetworkAddress(c.text, address, problem), c.ok) << c.text << ": " << problem;
        if (!c.ok) {
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.kind, c.kind) << c.text;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    EXPECT_FALSE(IsNetworkAddress("/dev/ttyACM0"));
    EXPECT_FALSE(IsNetworkAddress("COM5"));
}
