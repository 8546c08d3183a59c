// SPDX-License-Identifier: MIT
#include "DesktopNotices.h"
#include "SourceVoice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Nothing of these tests goes to the desktop of the machine that runs them.
void KeepOffTheDesktop()
{
#ifdef _WIN32
    _putenv_s("DSO_NOTIFY", "off");
#else
    // The last argument replaces a value already set in the environment.
    setenv("DSO_NOTIFY", "off", 1);
#endif
}
} // namespace

TEST(FaultVoice, EachFaultOnceAnEpisodeAndItsEndOnlyAfterOne)
{
    KeepOffTheDesktop();
    NameSource("test source", "test input", "");
    FaultVoice voice;
    // Capturing starts before the first call that may print, because the output is compared as one
    // text at the end.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(voice.End("delivers")) << "no fault was said: no end to say";
    voice.Fault("no port A");
    voice.Fault("no port A");
    voice.Fault("A is in use");
    voice.Fault("no port A"); // back to the first: said already in this episode
    EXPECT_TRUE(voice.Faulty());
    EXPECT_TRUE(voice.End("A delivers now"));
    EXPECT_FALSE(voice.Faulty());
    EXPECT_FALSE(voice.End("A delivers again"));
    voice.Fault("no port A"); // a new episode
    EXPECT_TRUE(voice.End(""));  // withdrawn without a word
    // Five faults give three lines: repeats within an episode are silent, while "no port A"
    // appears again after the first episode has ended. Of the four calls to End only "A delivers
    // now" is printed, since two had no fault to end and one had an empty text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "test source: no port A\ntest source: A is in use\ntest source: A delivers now\ntest source: no port A\n");
}

TEST(FaultVoice, NoticesOncePerProcessHintsOnTheTerminal)
{
    KeepOffTheDesktop();
    testing::internal::CaptureStderr();
    SayNoticeOnce("settings file x, line 2: unknown setting 'DSO_SERAIL_PORT'");
    SayNoticeOnce("settings file x, line 2: unknown setting 'DSO_SERAIL_PORT'");
    SayHintOnce("sends about 1000 samples a second (measured)");
    SayHintOnce("sends about 1000 samples a second (measured)");
    // Each text comes out once although it was said twice, and without the source name that
    // FaultVoice puts in front.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "settings file x, line 2: unknown setting 'DSO_SERAIL_PORT'\n"
              "sends about 1000 samples a second (measured)\n");
}

TEST(DesktopNotices, WhatTurnsThemOff)
{
    for (const char* off : {"off", "OFF", "Off", "no", "false", "0"})
        EXPECT_TRUE(NoticesTurnedOff(off)) << off;
    // "offline" shows that the whole word is compared, not its beginning, and an empty value
    // leaves notices on.
    for (const char* on : {"", "on", "yes", "1", "offline"})
        EXPECT_FALSE(NoticesTurnedOff(on)) << on;
}
