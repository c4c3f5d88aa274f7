/*
 * Feeds frame times into the attempt clock and checks which of its counters move. A frame time is
 * counted in sixtieths of a second. The total grows on every accumulated tick shown here, while
 * the played time stands still as long as a pause is being used up, so the order of pauses and
 * ticks decides the results. The level settings are checked separately, for the values a reset
 * brings back.
 */
#include "compat/game21/status.hpp"

#include <gtest/gtest.h>

#include "compat/game21/level_status.hpp"

namespace g = qv::compat::game21;

TEST(Game21Status, TimeCountersAndPauses) {
    g::status::status st;
    st.start();
    EXPECT_TRUE(st.started);
    // The first 24 ticks are paused; the 24th brings the pause to 0, the 25th adds played time.
    for (int i = 0; i < 24; ++i) st.accumulate_frametime(0.25);
    EXPECT_FALSE(st.is_time_paused());
    EXPECT_EQ(st.get_played_accumulated_frametime(), 0);
    st.accumulate_frametime(0.25);
    EXPECT_EQ(st.get_played_accumulated_frametime(), 0.25);
    EXPECT_EQ(st.get_total_accumulated_frametime(), 6.25);

    // A pause that runs out within a tick leaves a negative remainder.
    st.pause_time(0.1 / 60);
    st.accumulate_frametime(0.25);
    EXPECT_FALSE(st.is_time_paused());
    EXPECT_EQ(st.get_played_accumulated_frametime(), 0.25);
    st.pause_time(0.2 / 60);  // shortened by the remainder -0.15
    st.accumulate_frametime(0.25);
    EXPECT_EQ(st.get_played_accumulated_frametime(), 0.25);
    st.accumulate_frametime(0.25);
    EXPECT_EQ(st.get_played_accumulated_frametime(), 0.5);
}

TEST(Game21Status, MillisecondTimePointsDivideFirst) {
    g::status::status st;
    st.reset_time();
    st.accumulate_frametime(6);
    // The first 6 went into the opening pause, so played time is 484.5 and the total 490.5. 484.5
    // / 60 falls just under 8.075 as a double and is cut to 8074 ms; multiplying by 1000 first
    // would give 8075.
    st.accumulate_frametime(484.5);
    EXPECT_EQ(st.get_time_tp(), 8074);  // not 8075
    EXPECT_EQ(st.get_current_tp(), 8175);
    EXPECT_EQ(st.get_level_start_tp(), 0);
    st.update_custom_score(std::string("x"));
    st.reset_all_data();
    EXPECT_EQ(st.get_custom_score(), qv::platform::Value(0.0));
    EXPECT_EQ(st.pulse, 75);
}

TEST(Game21LevelStatus, ResetGivesTheDefaults) {
    g::level_status::level_status ls;
    ls.rotation_speed = 3;
    ls.tutorial_mode = 1.0;
    ls.reset(true);
    EXPECT_EQ(ls.rotation_speed, 0);
    EXPECT_FALSE(ls.tutorial_mode.truthy());
    EXPECT_TRUE(ls.sync_music_to_dm.truthy());
    EXPECT_EQ(ls.radius_min, 72);
    EXPECT_EQ(ls.wall_spawn_distance, 1600);
    EXPECT_FALSE(ls.has_speed_max_limit());
}
